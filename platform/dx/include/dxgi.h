// DXGI of the DirectX stand-in: factories and adapters from a configurable adapter list (none by
// default: this machine has no GPU), the device-side interfaces that Direct3D 11 objects answer
// (devices, resources with shared handles, keyed mutexes, surfaces), and flip-model swap chains
// that present into a window of the UI stand-in.
#pragma once

#include <windows.h>

#include "com/iid.h"
#include "dxgiformat.h"
#include "unknwn.h"

#ifndef ORVIK_LUID_DEFINED
#define ORVIK_LUID_DEFINED
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
#endif

#define DXGI_ERROR_INVALID_CALL static_cast<HRESULT>(0x887A0001)
#define DXGI_ERROR_NOT_FOUND static_cast<HRESULT>(0x887A0002)
#define DXGI_ERROR_MORE_DATA static_cast<HRESULT>(0x887A0003)
#define DXGI_ERROR_UNSUPPORTED static_cast<HRESULT>(0x887A0004)
#define DXGI_ERROR_DEVICE_REMOVED static_cast<HRESULT>(0x887A0005)
#define DXGI_ERROR_DEVICE_HUNG static_cast<HRESULT>(0x887A0006)
#define DXGI_ERROR_DEVICE_RESET static_cast<HRESULT>(0x887A0007)
#define DXGI_ERROR_WAS_STILL_DRAWING static_cast<HRESULT>(0x887A000A)
#define DXGI_ERROR_WAIT_TIMEOUT static_cast<HRESULT>(0x887A0027)
#define DXGI_ERROR_ACCESS_DENIED static_cast<HRESULT>(0x887A002B)
#define DXGI_ERROR_NAME_ALREADY_EXISTS static_cast<HRESULT>(0x887A002C)
#define DXGI_ERROR_SDK_COMPONENT_MISSING static_cast<HRESULT>(0x887A002D)

enum DXGI_ADAPTER_FLAG : unsigned int {
  DXGI_ADAPTER_FLAG_NONE = 0,
  DXGI_ADAPTER_FLAG_REMOTE = 1,
  DXGI_ADAPTER_FLAG_SOFTWARE = 2,
};

enum DXGI_GPU_PREFERENCE : int {
  DXGI_GPU_PREFERENCE_UNSPECIFIED = 0,
  DXGI_GPU_PREFERENCE_MINIMUM_POWER = 1,
  DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE = 2,
};

// Access rights of a shared handle.
#define DXGI_SHARED_RESOURCE_READ 0x80000000u
#define DXGI_SHARED_RESOURCE_WRITE 1u

#define DXGI_CREATE_FACTORY_DEBUG 0x1u

#define DXGI_USAGE_SHADER_INPUT 0x10u
#define DXGI_USAGE_RENDER_TARGET_OUTPUT 0x20u
#define DXGI_PRESENT_TEST 0x1u

enum DXGI_SCALING : int {
  DXGI_SCALING_STRETCH = 0,
  DXGI_SCALING_NONE = 1,
  DXGI_SCALING_ASPECT_RATIO_STRETCH = 2,
};

enum DXGI_SWAP_EFFECT : int {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};

enum DXGI_ALPHA_MODE : int {
  DXGI_ALPHA_MODE_UNSPECIFIED = 0,
  DXGI_ALPHA_MODE_PREMULTIPLIED = 1,
  DXGI_ALPHA_MODE_STRAIGHT = 2,
  DXGI_ALPHA_MODE_IGNORE = 3,
};

struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
};

// The description with the adapter's DXGI_ADAPTER_FLAG bits after it.
struct DXGI_ADAPTER_DESC1 : DXGI_ADAPTER_DESC {
  UINT Flags;
};

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

struct DXGI_SWAP_CHAIN_DESC1 {
  UINT Width;   // 0: the window's client width
  UINT Height;  // 0: the window's client height
  DXGI_FORMAT Format;
  BOOL Stereo;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage;
  UINT BufferCount;
  DXGI_SCALING Scaling;
  DXGI_SWAP_EFFECT SwapEffect;
  DXGI_ALPHA_MODE AlphaMode;
  UINT Flags;
};

// Full-screen swap chains do not exist here: CreateSwapChainForHwnd takes none.
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC;

struct DXGI_PRESENT_PARAMETERS {
  UINT DirtyRectsCount;
  RECT* pDirtyRects;
  RECT* pScrollRect;
  POINT* pScrollOffset;
};

struct DXGI_SURFACE_DESC {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
};

struct IDXGIObject : IUnknown {
  ORVIK_COM_IID(IUnknown, 0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e)
  virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) = 0;

 protected:
  ~IDXGIObject() = default;
};

struct IDXGIAdapter : IDXGIObject {
  ORVIK_COM_IID(IDXGIObject, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0)
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;

 protected:
  ~IDXGIAdapter() = default;
};

struct IDXGIAdapter1 : IDXGIAdapter {
  ORVIK_COM_IID(IDXGIAdapter, 0x29038f61, 0x3839, 0x4626, 0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05)
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) = 0;

 protected:
  ~IDXGIAdapter1() = default;
};

struct IDXGIFactory : IDXGIObject {
  ORVIK_COM_IID(IDXGIObject, 0x7b7166ec, 0x21c7, 0x44ae, 0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69)
  // DXGI_ERROR_NOT_FOUND past the last adapter.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) = 0;

 protected:
  ~IDXGIFactory() = default;
};

struct IDXGIFactory1 : IDXGIFactory {
  ORVIK_COM_IID(IDXGIFactory, 0x770aae78, 0xf26f, 0x4dba, 0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87)
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
  // False once the adapter list changed after the factory was made.
  virtual BOOL STDMETHODCALLTYPE IsCurrent() = 0;

 protected:
  ~IDXGIFactory1() = default;
};

// Only the 1.6 operation the system uses; factories answer IDXGIFactory6 unless a test withholds it.
struct IDXGIOutput;
struct IDXGISwapChain1;

// Only the 1.2 operation the system uses.
struct IDXGIFactory2 : IDXGIFactory1 {
  ORVIK_COM_IID(IDXGIFactory1, 0x50c83a1c, 0xe072, 0x4c48, 0x87, 0xb0, 0x36, 0x30, 0xfa, 0x36, 0xa6, 0xd0)
  // A flip-model swap chain (DXGI_SWAP_EFFECT_FLIP_*) of B8G8R8A8 buffers for a window of this
  // process, on a Direct3D 11 device of this stand-in; a window has at most one swap chain
  // (E_ACCESSDENIED for a second). No full-screen description and no output restriction.
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* pDevice, HWND hWnd,
                                                           const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                           const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pFullscreenDesc,
                                                           IDXGIOutput* pRestrictToOutput,
                                                           IDXGISwapChain1** ppSwapChain) = 0;

 protected:
  ~IDXGIFactory2() = default;
};

struct IDXGIFactory6 : IDXGIFactory2 {
  ORVIK_COM_IID(IDXGIFactory2, 0xc1b6694f, 0xff09, 0x44a9, 0xb0, 0x3c, 0x77, 0x90, 0x0a, 0x0a, 0x1d, 0x17)
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT Adapter, DXGI_GPU_PREFERENCE GpuPreference,
                                                               REFIID riid, void** ppvAdapter) = 0;

 protected:
  ~IDXGIFactory6() = default;
};

struct IDXGIDevice : IDXGIObject {
  ORVIK_COM_IID(IDXGIObject, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c)
  virtual HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** pAdapter) = 0;

 protected:
  ~IDXGIDevice() = default;
};

struct IDXGIDeviceSubObject : IDXGIObject {
  ORVIK_COM_IID(IDXGIObject, 0x3d3e0379, 0xf9de, 0x4d58, 0xbb, 0x6c, 0x18, 0xd6, 0x29, 0x92, 0xf1, 0xa6)
  virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) = 0;

 protected:
  ~IDXGIDeviceSubObject() = default;
};

struct IDXGIResource : IDXGIDeviceSubObject {
  ORVIK_COM_IID(IDXGIDeviceSubObject, 0x035f3ab4, 0x482e, 0x4e50, 0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b)
  virtual HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* pSharedHandle) = 0;

 protected:
  ~IDXGIResource() = default;
};

struct IDXGIResource1 : IDXGIResource {
  ORVIK_COM_IID(IDXGIResource, 0x30961379, 0x4609, 0x4a41, 0x99, 0x8e, 0x54, 0xfe, 0x56, 0x7e, 0xe0, 0xc1)
  // An NT handle of this process that other processes receive through DuplicateHandle.
  virtual HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES* pAttributes, DWORD dwAccess,
                                                       LPCWSTR lpName, HANDLE* pHandle) = 0;

 protected:
  ~IDXGIResource1() = default;
};

// A 2-D texture seen by DXGI (the swap chain's buffers, or any Direct3D 11 texture).
struct IDXGISurface : IDXGIDeviceSubObject {
  ORVIK_COM_IID(IDXGIDeviceSubObject, 0xcafcb56c, 0x6ac3, 0x4889, 0xbf, 0x47, 0x9e, 0x23, 0xbb, 0xd2, 0x60, 0xec)
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SURFACE_DESC* pDesc) = 0;

 protected:
  ~IDXGISurface() = default;
};

// Buffer 0 is always the back buffer (as with Direct3D 11): Present shows it in the window's
// client area from its top left (no scaling) and the next frame draws into it again. Present
// answers the device's removal reason once the device is lost. Sync intervals do not wait (the
// display has no vertical blank to wait for).
struct IDXGISwapChain : IDXGIDeviceSubObject {
  ORVIK_COM_IID(IDXGIDeviceSubObject, 0x310d36a0, 0xd2e7, 0x4c0a, 0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a)
  virtual HRESULT STDMETHODCALLTYPE Present(UINT SyncInterval, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT Buffer, REFIID riid, void** ppSurface) = 0;
  // Zero keeps the count and takes the window's client size, DXGI_FORMAT_UNKNOWN keeps the
  // format. DXGI_ERROR_INVALID_CALL while anything but the swap chain holds a buffer.
  virtual HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT NewFormat,
                                                  UINT SwapChainFlags) = 0;

 protected:
  ~IDXGISwapChain() = default;
};

struct IDXGISwapChain1 : IDXGISwapChain {
  ORVIK_COM_IID(IDXGISwapChain, 0x790a45f7, 0x0d42, 0x4876, 0x98, 0x3a, 0x0a, 0x55, 0xcf, 0xe6, 0xf4, 0xaa)
  // The buffers' actual size (never 0).
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHwnd(HWND* pHwnd) = 0;
  // Present; the dirty and scroll rectangles are not used (the whole buffer is shown).
  virtual HRESULT STDMETHODCALLTYPE Present1(UINT SyncInterval, UINT PresentFlags,
                                             const DXGI_PRESENT_PARAMETERS* pPresentParameters) = 0;

 protected:
  ~IDXGISwapChain1() = default;
};

// Acquire succeeds when the last release used the key (a new resource starts released with key 0);
// it waits at most dwMilliseconds and answers WAIT_TIMEOUT after that. Works across processes.
struct IDXGIKeyedMutex : IDXGIDeviceSubObject {
  ORVIK_COM_IID(IDXGIDeviceSubObject, 0x9d8e1289, 0xd7b3, 0x465f, 0x81, 0x26, 0x25, 0x0e, 0x34, 0x9a, 0xf8, 0x5d)
  virtual HRESULT STDMETHODCALLTYPE AcquireSync(UINT64 Key, DWORD dwMilliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseSync(UINT64 Key) = 0;

 protected:
  ~IDXGIKeyedMutex() = default;
};

STDAPI CreateDXGIFactory(REFIID riid, void** ppFactory);
STDAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);
STDAPI CreateDXGIFactory2(UINT Flags, REFIID riid, void** ppFactory);

inline constexpr IID IID_IDXGIObject = IDXGIObject::kIid;
inline constexpr IID IID_IDXGIAdapter = IDXGIAdapter::kIid;
inline constexpr IID IID_IDXGIAdapter1 = IDXGIAdapter1::kIid;
inline constexpr IID IID_IDXGIFactory = IDXGIFactory::kIid;
inline constexpr IID IID_IDXGIFactory1 = IDXGIFactory1::kIid;
inline constexpr IID IID_IDXGIFactory2 = IDXGIFactory2::kIid;
inline constexpr IID IID_IDXGIFactory6 = IDXGIFactory6::kIid;
inline constexpr IID IID_IDXGISurface = IDXGISurface::kIid;
inline constexpr IID IID_IDXGISwapChain = IDXGISwapChain::kIid;
inline constexpr IID IID_IDXGISwapChain1 = IDXGISwapChain1::kIid;
inline constexpr IID IID_IDXGIDevice = IDXGIDevice::kIid;
inline constexpr IID IID_IDXGIDeviceSubObject = IDXGIDeviceSubObject::kIid;
inline constexpr IID IID_IDXGIResource = IDXGIResource::kIid;
inline constexpr IID IID_IDXGIResource1 = IDXGIResource1::kIid;
inline constexpr IID IID_IDXGIKeyedMutex = IDXGIKeyedMutex::kIid;
