// Direct3D 11 of the DirectX stand-in, on the CPU: devices on the DXGI stand-in's adapters,
// 2-D textures in process memory or, when shared, in a memory section that other processes open
// through a duplicated NT handle (with the keyed mutex in the same section), staging maps, copies,
// and a video processor that converts and scales between NV12 and BGRA with libyuv.
#pragma once

#include <windows.h>

#include "com/iid.h"
#include "d3dcommon.h"
#include "dxgi.h"
#include "unknwn.h"

// Builds an interface's IID by adding n to the first field, so n = 20 gives 0x5d3d1114. Two
// interfaces with the same n would have equal IIDs and QueryInterface could not tell them apart; 1
// to 7 and 20 to 25 are taken.
#define ORVIK_D3D_IID(base, n) \
  ORVIK_COM_IID(base, 0x5d3d1100 + (n), 0x7a11, 0x4c0e, 0x9b, 0x3a, 0x0e, 0x2f, 0x61, 0x8d, 0x44, 0x17)

#define D3D11_SDK_VERSION 7

// Bits to combine in the Flags argument of D3D11CreateDevice: BGRA and video support together are
// 0x20 | 0x800 = 0x820. The fixed unsigned type lets the result pass as a UINT without a cast.
enum D3D11_CREATE_DEVICE_FLAG : unsigned int {
  D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1,
  D3D11_CREATE_DEVICE_DEBUG = 0x2,
  D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20,
  D3D11_CREATE_DEVICE_VIDEO_SUPPORT = 0x800,
};

// One value per texture, not bits to combine. It decides which D3D11_MAP modes the context accepts
// for the texture.
enum D3D11_USAGE : unsigned int {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};

// Bits for BindFlags: a texture that is both render target and shader resource has 0x20 | 0x8 =
// 0x28.
enum D3D11_BIND_FLAG : unsigned int {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
  D3D11_BIND_DECODER = 0x200,
  D3D11_BIND_VIDEO_ENCODER = 0x400,
};

// Bits for CPUAccessFlags, with 0x30000 for both directions. They are a different set from the
// D3D11_MAP values and must not be passed in their place.
enum D3D11_CPU_ACCESS_FLAG : unsigned int {
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};

// Bits for MiscFlags. A texture shared through an NT handle and guarded by a keyed mutex has 0x800
// | 0x100 = 0x900.
enum D3D11_RESOURCE_MISC_FLAG : unsigned int {
  D3D11_RESOURCE_MISC_SHARED = 0x2,
  D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX = 0x100,
  D3D11_RESOURCE_MISC_SHARED_NTHANDLE = 0x800,
};

// Modes to compare by equality, not bits to test: WRITE_NO_OVERWRITE is 5, which has the bit of
// READ set although it does not read.
enum D3D11_MAP : unsigned int {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

// What GetType reports, so that code holding a plain ID3D11Resource can tell whether it is a 2-D
// texture.
enum D3D11_RESOURCE_DIMENSION : unsigned int {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

// Describes a texture to CreateTexture2D and comes back from GetDesc. The three flag fields are
// UINT because they hold combinations of the enums above, while Usage holds a single value.
struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

// Initial pixels for CreateTexture2D. SysMemPitch is the distance in bytes between rows of the
// source, which may be padded even though the texture's own rows are packed.
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};

// Filled by Map; pData must not be used after Unmap. For a 1920 × 1080 NV12 texture RowPitch is
// 1920, the chroma rows start at byte 1920 × 1080 = 2073600, and there are (1080 + 1) / 2 = 540 of
// them. Rounding up gives an odd height its last chroma row: 5 luma rows have 3.
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};

// Declared early because ID3D11DeviceChild names the device and the device in turn names its
// children.
struct ID3D11Device;

struct ID3D11DeviceChild : IUnknown {
  ORVIK_D3D_IID(IUnknown, 1)
  virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) = 0;

 protected:
  // Protected and not virtual, here and in the interfaces below, so that nobody can delete an
  // object through an interface pointer; its life ends through Release.
  ~ID3D11DeviceChild() = default;
};

// Common base that lets copying, mapping and view creation take a texture without naming its type.
struct ID3D11Resource : ID3D11DeviceChild {
  ORVIK_D3D_IID(ID3D11DeviceChild, 2)
  virtual void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) = 0;

 protected:
  ~ID3D11Resource() = default;
};

// Rows are tightly packed: RowPitch is width × 4 for the 32-bit formats and width for NV12, whose
// interleaved chroma rows ((height + 1) / 2 of them) follow the luma rows.
struct ID3D11Texture2D : ID3D11Resource {
  ORVIK_D3D_IID(ID3D11Resource, 3)
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) = 0;

 protected:
  ~ID3D11Texture2D() = default;
};

// Obtained from the device with GetImmediateContext. Copies and maps go through it, and
// VideoProcessorBlt through ID3D11VideoContext.
struct ID3D11DeviceContext : ID3D11DeviceChild {
  ORVIK_D3D_IID(ID3D11DeviceChild, 4)
  // Same size and format only (otherwise nothing is copied, as on the real device).
  virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) = 0;
  // Staging textures map for READ, WRITE and READ_WRITE, dynamic ones for WRITE_DISCARD.
  virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType,
                                        UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* pMappedResource) = 0;
  // Ends the access begun by Map for the same resource and subresource, so each successful Map
  // needs one.
  virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) = 0;
  virtual void STDMETHODCALLTYPE ClearState() = 0;
  virtual void STDMETHODCALLTYPE Flush() = 0;

 protected:
  ~ID3D11DeviceContext() = default;
};

// Creates textures and hands out the context. By COM convention the pointers it returns carry a
// reference that the caller releases.
struct ID3D11Device : IUnknown {
  ORVIK_D3D_IID(IUnknown, 5)
  virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                                    const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                    ID3D11Texture2D** ppTexture2D) = 0;
  virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) = 0;
  virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
  // Gives back the D3D11_CREATE_DEVICE_FLAG bits of the device.
  virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
  // S_OK, or the reason the device was lost (DXGI_ERROR_DEVICE_REMOVED, ..._RESET, ..._HUNG).
  virtual HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() = 0;

 protected:
  ~ID3D11Device() = default;
};

// Extends ID3D11Device, so a caller that holds only the base asks for this one with
// QueryInterface.
struct ID3D11Device1 : ID3D11Device {
  ORVIK_D3D_IID(ID3D11Device, 6)
  // Opens a texture shared through an NT handle valid in this process (made by CreateSharedHandle
  // here or duplicated into this process); anything else fails with E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface,
                                                        void** ppResource) = 0;

 protected:
  ~ID3D11Device1() = default;
};

// Derives from IUnknown and not from the device, so it is reached by QueryInterface and not by a
// C++ cast. Enter and Leave come in pairs around a group of calls that other threads must not
// interrupt.
struct ID3D10Multithread : IUnknown {
  ORVIK_D3D_IID(IUnknown, 7)
  virtual void STDMETHODCALLTYPE Enter() = 0;
  virtual void STDMETHODCALLTYPE Leave() = 0;
  virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) = 0;
  virtual BOOL STDMETHODCALLTYPE GetMultithreadProtected() = 0;

 protected:
  ~ID3D10Multithread() = default;
};

// --- Video processing --------------------------------------------------------------------------

enum D3D11_VIDEO_FRAME_FORMAT : unsigned int {
  D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE = 0,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST = 1,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST = 2,
};

enum D3D11_VIDEO_USAGE : unsigned int {
  D3D11_VIDEO_USAGE_PLAYBACK_NORMAL = 0,
  D3D11_VIDEO_USAGE_OPTIMAL_SPEED = 1,
  D3D11_VIDEO_USAGE_OPTIMAL_QUALITY = 2,
};

enum D3D11_VIDEO_PROCESSOR_OUTPUT_RATE : unsigned int {
  D3D11_VIDEO_PROCESSOR_OUTPUT_RATE_NORMAL = 0,
  D3D11_VIDEO_PROCESSOR_OUTPUT_RATE_HALF = 1,
  D3D11_VIDEO_PROCESSOR_OUTPUT_RATE_CUSTOM = 2,
};

// Bits that CheckVideoProcessorFormat writes to pFlags. Test the one for the direction needed: a
// format usable both ways has 0x3.
enum D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT : unsigned int {
  D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT = 0x1,
  D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT = 0x2,
};

enum D3D11_VPIV_DIMENSION : unsigned int {
  D3D11_VPIV_DIMENSION_UNKNOWN = 0,
  D3D11_VPIV_DIMENSION_TEXTURE2D = 1,
};

// Selects how an output view addresses its resource. The view description below has fields for
// TEXTURE2D only.
enum D3D11_VPOV_DIMENSION : unsigned int {
  D3D11_VPOV_DIMENSION_UNKNOWN = 0,
  D3D11_VPOV_DIMENSION_TEXTURE2D = 1,
  D3D11_VPOV_DIMENSION_TEXTURE2DARRAY = 2,
};

// Keeps frame rates exact: 30000 / 1001 stands for about 29.97 frames per second, which a whole
// number cannot express.
struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
};

// States the expected input and output sizes and rates. It is given to
// CreateVideoProcessorEnumerator and can be read back from the enumerator and the processor.
struct D3D11_VIDEO_PROCESSOR_CONTENT_DESC {
  D3D11_VIDEO_FRAME_FORMAT InputFrameFormat;
  DXGI_RATIONAL InputFrameRate;
  UINT InputWidth;
  UINT InputHeight;
  DXGI_RATIONAL OutputFrameRate;
  UINT OutputWidth;
  UINT OutputHeight;
  D3D11_VIDEO_USAGE Usage;
};

struct D3D11_VIDEO_PROCESSOR_CAPS {
  UINT DeviceCaps;
  UINT FeatureCaps;
  UINT FilterCaps;
  UINT InputFormatCaps;
  UINT AutoStreamCaps;
  UINT StereoCaps;
  // Bounds the RateConversionIndex of CreateVideoProcessor, which counts from 0.
  UINT RateConversionCapsCount;
  UINT MaxInputStreams;
  UINT MaxStreamStates;
};

struct D3D11_TEX2D_VPIV {
  UINT MipSlice;
  UINT ArraySlice;
};

// Picks the mip level and array slice of the texture that a processor reads; the output
// description below has a mip level only.
struct D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC {
  UINT FourCC;
  D3D11_VPIV_DIMENSION ViewDimension;
  D3D11_TEX2D_VPIV Texture2D;
};

struct D3D11_TEX2D_VPOV {
  UINT MipSlice;
};

struct D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC {
  D3D11_VPOV_DIMENSION ViewDimension;
  D3D11_TEX2D_VPOV Texture2D;
};

// First object of the video path: CreateVideoProcessor and both view creation calls take it. Ask
// it about formats and limits before creating the rest.
struct ID3D11VideoProcessorEnumerator : ID3D11DeviceChild {
  ORVIK_D3D_IID(ID3D11DeviceChild, 20)
  virtual HRESULT STDMETHODCALLTYPE GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pContentDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT Format, UINT* pFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS* pCaps) = 0;

 protected:
  ~ID3D11VideoProcessorEnumerator() = default;
};

// Identifies the settings that the VideoProcessorSet calls of the context change and that
// VideoProcessorBlt takes.
struct ID3D11VideoProcessor : ID3D11DeviceChild {
  ORVIK_D3D_IID(ID3D11DeviceChild, 21)
  virtual void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc) = 0;

 protected:
  ~ID3D11VideoProcessor() = default;
};

// Wraps a texture as a source for VideoProcessorBlt, which takes views and not textures.
struct ID3D11VideoProcessorInputView : ID3D11DeviceChild {
  ORVIK_D3D_IID(ID3D11DeviceChild, 22)
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc) = 0;

 protected:
  ~ID3D11VideoProcessorInputView() = default;
};

struct ID3D11VideoProcessorOutputView : ID3D11DeviceChild {
  ORVIK_D3D_IID(ID3D11DeviceChild, 23)
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc) = 0;

 protected:
  ~ID3D11VideoProcessorOutputView() = default;
};

// One input of a VideoProcessorBlt call; pStreams points to StreamCount of these. The view
// pointers are plain and hold no reference, so the caller keeps the views alive during the call.
struct D3D11_VIDEO_PROCESSOR_STREAM {
  BOOL Enable;
  UINT OutputIndex;
  UINT InputFrameOrField;
  // Lengths of the ppPastSurfaces and ppFutureSurfaces arrays.
  UINT PastFrames;
  UINT FutureFrames;
  ID3D11VideoProcessorInputView** ppPastSurfaces;
  ID3D11VideoProcessorInputView* pInputSurface;
  ID3D11VideoProcessorInputView** ppFutureSurfaces;
  ID3D11VideoProcessorInputView** ppPastSurfacesRight;
  ID3D11VideoProcessorInputView* pInputSurfaceRight;
  ID3D11VideoProcessorInputView** ppFutureSurfacesRight;
};

// Reached from the device by QueryInterface. The order is fixed by the arguments: the enumerator
// first, then the processor and the views made with it.
struct ID3D11VideoDevice : IUnknown {
  ORVIK_D3D_IID(IUnknown, 24)
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* pEnum,
                                                         UINT RateConversionIndex,
                                                         ID3D11VideoProcessor** ppVideoProcessor) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(ID3D11Resource* pResource,
                                                                  ID3D11VideoProcessorEnumerator* pEnum,
                                                                  const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc,
                                                                  ID3D11VideoProcessorInputView** ppVPIView) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(ID3D11Resource* pResource,
                                                                   ID3D11VideoProcessorEnumerator* pEnum,
                                                                   const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc,
                                                                   ID3D11VideoProcessorOutputView** ppVPOView) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc,
                                                                   ID3D11VideoProcessorEnumerator** ppEnum) = 0;

 protected:
  ~ID3D11VideoDevice() = default;
};

// Sets up a processor and then runs it. The rectangles and formats are set by calls of their own
// before VideoProcessorBlt, which takes only the processor, views and streams.
struct ID3D11VideoContext : ID3D11DeviceChild {
  ORVIK_D3D_IID(ID3D11DeviceChild, 25)
  virtual void STDMETHODCALLTYPE VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* pVideoProcessor, BOOL Enable,
                                                                   const RECT* pRect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* pVideoProcessor,
                                                                    UINT StreamIndex,
                                                                    D3D11_VIDEO_FRAME_FORMAT FrameFormat) = 0;
  // pCustomRate matters for D3D11_VIDEO_PROCESSOR_OUTPUT_RATE_CUSTOM.
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamOutputRate(ID3D11VideoProcessor* pVideoProcessor,
                                                                   UINT StreamIndex,
                                                                   D3D11_VIDEO_PROCESSOR_OUTPUT_RATE OutputRate,
                                                                   BOOL RepeatFrame,
                                                                   const DXGI_RATIONAL* pCustomRate) = 0;
  // The source rectangle is in input pixels and the destination rectangle in output pixels; their
  // sizes set the scale. A 1280 × 720 source onto a 640 × 360 destination halves both directions.
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* pVideoProcessor,
                                                                   UINT StreamIndex, BOOL Enable,
                                                                   const RECT* pRect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* pVideoProcessor,
                                                                 UINT StreamIndex, BOOL Enable, const RECT* pRect) = 0;
  // Converts and scales the stream's source rectangle onto its destination rectangle of the
  // output (inside the output target rectangle), between NV12 and BGRA.
  virtual HRESULT STDMETHODCALLTYPE VideoProcessorBlt(ID3D11VideoProcessor* pVideoProcessor,
                                                      ID3D11VideoProcessorOutputView* pView, UINT OutputFrame,
                                                      UINT StreamCount,
                                                      const D3D11_VIDEO_PROCESSOR_STREAM* pStreams) = 0;

 protected:
  ~ID3D11VideoContext() = default;
};

// A device on an adapter (driver type unknown), on the first adapter (hardware), or on the
// software rasteriser (WARP, whose adapter is a software adapter of its own, there on every machine).
extern "C" HRESULT D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software,
                                     UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                                     UINT SDKVersion, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                     ID3D11DeviceContext** ppImmediateContext);

// Names for the same values as kIid, so either form can be passed to QueryInterface. Being inline,
// they can sit in a header that many sources include. The two view interfaces have no such name
// and are asked for by kIid.
inline constexpr IID IID_ID3D11DeviceChild = ID3D11DeviceChild::kIid;
inline constexpr IID IID_ID3D11Resource = ID3D11Resource::kIid;
inline constexpr IID IID_ID3D11Texture2D = ID3D11Texture2D::kIid;
inline constexpr IID IID_ID3D11DeviceContext = ID3D11DeviceContext::kIid;
inline constexpr IID IID_ID3D11Device = ID3D11Device::kIid;
inline constexpr IID IID_ID3D11Device1 = ID3D11Device1::kIid;
inline constexpr IID IID_ID3D10Multithread = ID3D10Multithread::kIid;
inline constexpr IID IID_ID3D11VideoDevice = ID3D11VideoDevice::kIid;
inline constexpr IID IID_ID3D11VideoContext = ID3D11VideoContext::kIid;
inline constexpr IID IID_ID3D11VideoProcessorEnumerator = ID3D11VideoProcessorEnumerator::kIid;
inline constexpr IID IID_ID3D11VideoProcessor = ID3D11VideoProcessor::kIid;
