// Media Foundation functions and attribute identifiers of the stand-in.
#pragma once

#include "mferror.h"
#include "mfidl.h"

// Major types and video subtypes.
inline constexpr GUID MFMediaType_Video = ORVIK_MF_FOURCC_GUID(ORVIK_MAKEFOURCC('v', 'i', 'd', 's'));
// The characters fill the first GUID field lowest byte first: 'N', 'V', '1', '2' are 0x4E, 0x56,
// 0x31, 0x32, so the field is 0x3231564E. ORVIK_MF_FOURCC_GUID supplies the remaining fields,
// which these subtypes share.
inline constexpr GUID MFVideoFormat_NV12 = ORVIK_MF_FOURCC_GUID(ORVIK_MAKEFOURCC('N', 'V', '1', '2'));
inline constexpr GUID MFVideoFormat_I420 = ORVIK_MF_FOURCC_GUID(ORVIK_MAKEFOURCC('I', '4', '2', '0'));
// The first field is the plain number 22 (0x00000016) instead of four characters; the tail is
// still that of the FourCC subtypes.
inline constexpr GUID MFVideoFormat_RGB32 = ORVIK_MF_FOURCC_GUID(22);
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Media type attributes.
inline constexpr GUID MF_MT_MAJOR_TYPE = ORVIK_MF_GUID(1);
// The number is added to a fixed first field, so 2 gives 0x6d668002. Using a number twice would
// make two keys name the same item of a store; ksmedia.h takes 100 to 102 from this same range.
inline constexpr GUID MF_MT_SUBTYPE = ORVIK_MF_GUID(2);
inline constexpr GUID MF_MT_INTERLACE_MODE = ORVIK_MF_GUID(3);
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = ORVIK_MF_GUID(4);
// A single UINT64 item with the width in the upper 32 bits; MFSetAttributeSize and
// MFGetAttributeSize do the packing.
inline constexpr GUID MF_MT_FRAME_SIZE = ORVIK_MF_GUID(5);
inline constexpr GUID MF_MT_FRAME_RATE = ORVIK_MF_GUID(6);
// A UINT32 in bits per second. NV12 at 1920x1080 and 30 frames per second is 746496000 and fits,
// but 3840x2160 at 60 is 5971968000, more than 32 bits hold.
inline constexpr GUID MF_MT_AVG_BITRATE = ORVIK_MF_GUID(7);
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = ORVIK_MF_GUID(8);
// Kept as a UINT32 but meant as a signed byte count, because bottom-up images have a negative
// stride: -7680 is stored as 0xFFFFE200 and has to be cast back to a signed type.
inline constexpr GUID MF_MT_DEFAULT_STRIDE = ORVIK_MF_GUID(9);
inline constexpr GUID MF_MT_COMPRESSED = ORVIK_MF_GUID(10);

// These values are stored as numbers under MF_MT_INTERLACE_MODE, so the gap between 0 and 2 has to
// stay.
enum MFVideoInterlaceMode {
  MFVideoInterlace_Unknown = 0,
  MFVideoInterlace_Progressive = 2,
};

// Device stream attributes.
inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY = ORVIK_MF_GUID(20);
inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = ORVIK_MF_GUID(21);
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED = ORVIK_MF_GUID(22);
inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = ORVIK_MF_GUID(23);
inline constexpr GUID MF_DEVICEMFT_SENSORPROFILE_COLLECTION = ORVIK_MF_GUID(24);

// Bits of a mask, so a stream with several kinds of frame combines them: color with infrared is
// 0x0003.
enum MFFrameSourceTypes {
  MFFrameSourceTypes_Color = 0x0001,
  MFFrameSourceTypes_Infrared = 0x0002,
  MFFrameSourceTypes_Depth = 0x0004,
};

// Sample attributes.
inline constexpr GUID MFSampleExtension_Token = ORVIK_MF_GUID(30);

// Sample allocator attributes (the GPU path).
inline constexpr GUID MF_SA_D3D11_USAGE = ORVIK_MF_GUID(40);
inline constexpr GUID MF_SA_D3D11_BINDFLAGS = ORVIK_MF_GUID(41);
inline constexpr GUID MF_SA_D3D11_SHARED = ORVIK_MF_GUID(42);

// 100-nanosecond units of a monotonic clock.
MFTIME MFGetSystemTime();

// Pair each successful MFStartup with one MFShutdown.
HRESULT MFStartup(ULONG Version, DWORD dwFlags = 0);
HRESULT MFShutdown();
#define MF_VERSION 0x00020070

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
HRESULT MFCreateStreamDescriptor(DWORD dwStreamIdentifier, DWORD cMediaTypes, IMFMediaType** apMediaTypes,
                                 IMFStreamDescriptor** ppDescriptor);
// Every stream starts deselected.
HRESULT MFCreatePresentationDescriptor(DWORD cStreamDescriptors, IMFStreamDescriptor** apStreamDescriptors,
                                       IMFPresentationDescriptor** ppPresentationDescriptor);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue);
HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                           const PROPVARIANT* pvValue, IMFMediaEvent** ppEvent);
// The object and state given here come back to the callback through the result's GetObject and
// GetState; the result then goes to MFInvokeCallback for delivery.
HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState,
                            IMFAsyncResult** ppAsyncResult);
// Calls the result's callback on the work-queue thread.
HRESULT MFInvokeCallback(IMFAsyncResult* pAsyncResult);
HRESULT MFCreateSystemTimeSource(IMFPresentationTimeSource** ppSystemTimeSource);
HRESULT MFCreatePresentationClock(IMFPresentationClock** ppPresentationClock);
// With a DXGI device manager (SetDirectXManager), InitializeSampleAllocatorEx makes samples whose
// buffer is a Direct3D 11 texture of the manager's device (NV12 or BGRA types; MF_SA_D3D11_USAGE
// and MF_SA_D3D11_BINDFLAGS apply); Lock reads the texture's bytes.
HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void** ppSampleAllocator);
// Keep the token: ResetDevice on the new manager takes it together with the device.
HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** ppDeviceManager);
// A system-memory 2-D buffer of `cbWidth` bytes per row (pitch = cbWidth) and `dwHeight` rows.
HRESULT MFCreateMemory2DBuffer(DWORD cbWidth, DWORD dwHeight, DWORD cbTotal, IMFMediaBuffer** ppBuffer);
HRESULT MFCreateSample(IMFSample** ppIMFSample);
HRESULT MFCreateSensorProfile(REFGUID ProfileType, UINT32 ProfileIndex, LPCWSTR Constraints,
                              IMFSensorProfile** ppProfile);
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** ppSensorProfile);

inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unHigh32,
                                             UINT32 unLow32) {
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. 1920 and
  // 1080 become 0x0000078000000438.
  return pAttributes->SetUINT64(guidKey, (static_cast<UINT64>(unHigh32) << 32) | unLow32);
}
inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punHigh32,
                                             UINT32* punLow32) {
  UINT64 value = 0;
  const HRESULT hr = pAttributes->GetUINT64(guidKey, &value);
  // Both outputs are written only on success, so on a missing key or a wrong type the caller's
  // variables keep their earlier values.
  if (SUCCEEDED(hr)) {
    *punHigh32 = static_cast<UINT32>(value >> 32);
    *punLow32 = static_cast<UINT32>(value);
  }
  return hr;
}
inline HRESULT MFSetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unWidth, UINT32 unHeight) {
  return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unWidth, unHeight);
}
inline HRESULT MFGetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punWidth,
                                  UINT32* punHeight) {
  return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punWidth, punHeight);
}
// The pair is stored as given, without reduction: 30000/1001 becomes 0x00007530000003E9, and 60/2
// is a different item value from 30/1.
inline HRESULT MFSetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unNumerator,
                                   UINT32 unDenominator) {
  return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unNumerator, unDenominator);
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punNumerator,
                                   UINT32* punDenominator) {
  return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punNumerator, punDenominator);
}
