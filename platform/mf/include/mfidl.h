// Media Foundation pipeline interfaces of the stand-in: media type handlers, stream and
// presentation descriptors, media sources and streams, clocks and timers, sample allocators,
// sensor profiles, services and the DXGI device manager.
#pragma once

#include "mfobjects.h"

// Declares the contracts by which a media source offers streams, is started and delivers timed
// samples. A client takes a presentation descriptor from the source, selects streams, sets a
// current type through each one's media type handler, and passes the descriptor to Start. It then
// asks the streams for samples, which arrive as events through the inherited event generator.
// Clocks and timers pace the work, and allocators supply the samples, in GPU memory when a DXGI
// device manager is set. Interfaces handed out through output pointers carry a reference that the
// caller must release.
struct IMFMediaTypeHandler : IUnknown {
  ORVIK_MF_IID(IUnknown, 20)
  virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* pMediaType, IMFMediaType** ppMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) = 0;
  // Indexes run from 0 to the count of GetMediaTypeCount minus 1. A caller listing types by
  // raising the index until the call fails depends on an out-of-range index returning an error.
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) = 0;
  // Chooses the format of the stream; a source reads it back with GetCurrentMediaType when it
  // starts, so set it before Start.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** ppMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;

 protected:
  // Protected and non-virtual, so deleting through an interface pointer does not compile. Objects
  // end through Release, and the destructor adds no slot to the virtual table.
  ~IMFMediaTypeHandler() = default;
};

// Being an attribute store itself, a descriptor can carry the MF_DEVICESTREAM_ items directly,
// next to its identifier and type handler.
struct IMFStreamDescriptor : IMFAttributes {
  ORVIK_MF_IID(IMFAttributes, 21)
  virtual HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* pdwStreamIdentifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) = 0;

 protected:
  ~IMFStreamDescriptor() = default;
};

struct IMFPresentationDescriptor : IMFAttributes {
  ORVIK_MF_IID(IMFAttributes, 22)
  virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* pdwDescriptorCount) = 0;
  // The index is a position in the descriptor, not the stream identifier: a lone stream with
  // identifier 5 is found at index 0. Use GetStreamIdentifier on the result to match identifiers.
  virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD dwIndex, BOOL* pfSelected,
                                                               IMFStreamDescriptor** ppDescriptor) = 0;
  // Takes the same position index as GetStreamDescriptorByIndex. Since streams start deselected, a
  // client has to call this before Start for each stream it wants.
  virtual HRESULT STDMETHODCALLTYPE SelectStream(DWORD dwDescriptorIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeselectStream(DWORD dwDescriptorIndex) = 0;
  // Gives the caller its own selection state, so selecting streams in the copy leaves the
  // original's selection alone. A source can keep one master descriptor and hand out clones.
  virtual HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** ppPresentationDescriptor) = 0;

 protected:
  ~IMFPresentationDescriptor() = default;
};

#define MFMEDIASOURCE_IS_LIVE 0x1

// The source reports its progress through the inherited event generator. Start, Stop and Pause are
// asynchronous requests: their HRESULT covers acceptance, and the matching MESource and MEStream
// events report completion.
struct IMFMediaSource : IMFMediaEventGenerator {
  ORVIK_MF_IID(IMFMediaEventGenerator, 23)
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor) = 0;
  // The descriptor's selected streams are the ones to run. A GUID_NULL time format means
  // 100-nanosecond units, and a start position of type VT_EMPTY means the current position. Newly
  // selected streams are announced by MENewStream, ones already known by MEUpdatedStream.
  virtual HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* pPresentationDescriptor,
                                          const GUID* pguidTimeFormat, const PROPVARIANT* pvarStartPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // The final call on a source. The client has to make it before dropping its last reference,
  // because source, streams and event queues commonly refer to each other and would otherwise keep
  // each other alive.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

 protected:
  ~IMFMediaSource() = default;
};

struct IMFMediaSourceEx : IMFMediaSource {
  ORVIK_MF_IID(IMFMediaSource, 24)
  virtual HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** ppAttributes) = 0;
  // Looks up by stream identifier, unlike the index-based calls of the presentation descriptor.
  virtual HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes) = 0;
  // Takes an IUnknown, so an implementation has to query it for IMFDXGIDeviceManager before use.
  // Call it before streaming starts, as the allocator needs the manager when it is initialized.
  virtual HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* pManager) = 0;

 protected:
  ~IMFMediaSourceEx() = default;
};

struct IMFMediaStream : IMFMediaEventGenerator {
  ORVIK_MF_IID(IMFMediaEventGenerator, 25)
  virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** ppMediaSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) = 0;
  // Asks for one sample, which comes later as an MEMediaSample event. A non-null token has to be
  // attached to that sample as MFSampleExtension_Token, so that the client can match answer and
  // request.
  virtual HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* pToken) = 0;

 protected:
  ~IMFMediaStream() = default;
};

enum MF_STREAM_STATE {
  MF_STREAM_STATE_STOPPED = 0,
  MF_STREAM_STATE_PAUSED = 1,
  MF_STREAM_STATE_RUNNING = 2,
};

// Adds state control per stream, so one stream can be paused or stopped while the source and its
// other streams go on.
struct IMFMediaStream2 : IMFMediaStream {
  ORVIK_MF_IID(IMFMediaStream, 26)
  virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) = 0;

 protected:
  ~IMFMediaStream2() = default;
};

// Reaches an object that belongs to a component but is not one of its own interfaces: the first
// GUID names the service, the second the interface wanted from it.
struct IMFGetService : IUnknown {
  ORVIK_MF_IID(IUnknown, 27)
  virtual HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) = 0;

 protected:
  ~IMFGetService() = default;
};

enum MFSampleAllocatorUsage {
  MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
  MFSampleAllocatorUsage_UsesCustomAllocator = 1,
  MFSampleAllocatorUsage_DoesNotAllocate = 2,
};

// Negotiates who makes the samples. The pipeline asks GetAllocatorUsage for an output stream, and
// a stream that answers UsesProvidedAllocator gets its allocator through SetDefaultAllocator.
struct IMFSampleAllocatorControl : IUnknown {
  ORVIK_MF_IID(IUnknown, 28)
  virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID,
                                                      MFSampleAllocatorUsage* peUsage) = 0;

 protected:
  ~IMFSampleAllocatorControl() = default;
};

// Clocks.
enum MFCLOCK_STATE {
  MFCLOCK_STATE_INVALID = 0,
  MFCLOCK_STATE_RUNNING = 1,
  MFCLOCK_STATE_STOPPED = 2,
  MFCLOCK_STATE_PAUSED = 3,
};

struct MFCLOCK_PROPERTIES {
  UINT64 qwCorrelationRate;
  GUID guidClockId;
  DWORD dwClockFlags;
  UINT64 qwClockFrequency;
  DWORD dwClockTolerance;
  DWORD dwClockJitter;
};

// With this flag clock times count 100-nanosecond ticks, so 10000000 is one second. The flags are
// bits: a system clock at this rate reports 0x6.
#define MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ 0x2
#define MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK 0x4
// The largest LONGLONG, used as a marker and not as a time: passed to IMFPresentationClock::Start
// it resumes from the current position instead of seeking.
#define PRESENTATION_CURRENT_POSITION 0x7fffffffffffffffLL

struct IMFClock : IUnknown {
  ORVIK_MF_IID(IUnknown, 30)
  virtual HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* pdwCharacteristics) = 0;
  // Returns both times from one moment, so a caller can convert between clock and system time
  // without the drift that two separate reads would add.
  virtual HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD dwReserved, LONGLONG* pllClockTime,
                                                      MFTIME* phnsSystemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* pdwContinuityKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwReserved, MFCLOCK_STATE* peClockState) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES* pClockProperties) = 0;

 protected:
  ~IMFClock() = default;
};

// Supplies the ticks behind a presentation clock; being an IMFClock, it can be read with the same
// calls.
struct IMFPresentationTimeSource : IMFClock {
  ORVIK_MF_IID(IMFClock, 31)
  virtual HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** ppClock) = 0;

 protected:
  ~IMFPresentationTimeSource() = default;
};

// Implemented by objects that follow a presentation clock. The system time in each call says when
// the change took effect, which can be earlier than the moment the call arrives.
struct IMFClockStateSink : IUnknown {
  ORVIK_MF_IID(IUnknown, 32)
  virtual HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME hnsSystemTime, LONGLONG llClockStartOffset) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME hnsSystemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME hnsSystemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME hnsSystemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME hnsSystemTime, float flRate) = 0;

 protected:
  ~IMFClockStateSink() = default;
};

struct IMFPresentationClock : IMFClock {
  ORVIK_MF_IID(IMFClock, 33)
  virtual HRESULT STDMETHODCALLTYPE SetTimeSource(IMFPresentationTimeSource* pTimeSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeSource(IMFPresentationTimeSource** ppTimeSource) = 0;
  // Gives presentation time, which follows Start's offset and stands still in a pause, whereas
  // MFGetSystemTime keeps running.
  virtual HRESULT STDMETHODCALLTYPE GetTime(MFTIME* phnsClockTime) = 0;
  // Pair this with RemoveClockStateSink when the sink shuts down, because the registration ties
  // the sink to the clock.
  virtual HRESULT STDMETHODCALLTYPE AddClockStateSink(IMFClockStateSink* pStateSink) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveClockStateSink(IMFClockStateSink* pStateSink) = 0;
  // Needs a time source set earlier with SetTimeSource, since the clock has no ticks of its own.
  virtual HRESULT STDMETHODCALLTYPE Start(LONGLONG llClockStartOffset) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;

 protected:
  ~IMFPresentationClock() = default;
};

// Without this flag the time is absolute on the clock. With it, a 30 frames per second timer
// passes about 333333 units per call, and small delays between calls add up.
#define MFTIMER_RELATIVE 0x00000001

struct IMFTimer : IUnknown {
  ORVIK_MF_IID(IUnknown, 34)
  // Calls pCallback->Invoke once on the work-queue thread, llClockTime 100-ns units from now
  // (MFTIMER_RELATIVE) or when the clock reaches llClockTime; the result's state is punkState.
  virtual HRESULT STDMETHODCALLTYPE SetTimer(DWORD dwFlags, LONGLONG llClockTime, IMFAsyncCallback* pCallback,
                                             IUnknown* punkState, IUnknown** ppunkKey) = 0;
  // Prevents a call that has not started; never waits for a call that runs.
  virtual HRESULT STDMETHODCALLTYPE CancelTimer(IUnknown* punkKey) = 0;

 protected:
  ~IMFTimer() = default;
};

// Sample allocators.
struct IMFVideoSampleAllocator : IUnknown {
  ORVIK_MF_IID(IUnknown, 40)
  virtual HRESULT STDMETHODCALLTYPE SetDirectXManager(IUnknown* pManager) = 0;
  virtual HRESULT STDMETHODCALLTYPE UninitializeSampleAllocator() = 0;
  // Fixes frame size and format for the samples to come, so it precedes AllocateSample. For
  // texture samples SetDirectXManager has to come first.
  virtual HRESULT STDMETHODCALLTYPE InitializeSampleAllocator(DWORD cRequestedFrames, IMFMediaType* pMediaType) = 0;
  // MF_E_SAMPLEALLOCATOR_EMPTY when every sample is out; a sample comes back on its last Release.
  virtual HRESULT STDMETHODCALLTYPE AllocateSample(IMFSample** ppSample) = 0;

 protected:
  ~IMFVideoSampleAllocator() = default;
};

// Adds a starting count, a maximum and attributes. The maximum bounds the samples out at once, so
// consumers that hold samples too long make AllocateSample report an empty allocator.
struct IMFVideoSampleAllocatorEx : IMFVideoSampleAllocator {
  ORVIK_MF_IID(IMFVideoSampleAllocator, 41)
  virtual HRESULT STDMETHODCALLTYPE InitializeSampleAllocatorEx(DWORD cInitialSamples, DWORD cMaximumSamples,
                                                                IMFAttributes* pAttributes,
                                                                IMFMediaType* pMediaType) = 0;

 protected:
  ~IMFVideoSampleAllocatorEx() = default;
};

// Sensor profiles.
struct SENSORPROFILEID {
  GUID Type;
  // Tells apart profiles that share a Type, so an identifier matches on both fields together.
  UINT32 Index;
  UINT32 Unused;
};

struct IMFSensorProfile : IUnknown {
  ORVIK_MF_IID(IUnknown, 50)
  virtual HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* pId) = 0;
  // Filters are kept per stream identifier, so a profile that covers two streams needs a call for
  // each.
  virtual HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 StreamId, LPCWSTR wzFilterSetString) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32 StreamId, IMFMediaType* pMediaType,
                                                         BOOL* pfSupported) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR wzBlockedControl) = 0;

 protected:
  ~IMFSensorProfile() = default;
};

struct IMFSensorProfileCollection : IUnknown {
  ORVIK_MF_IID(IUnknown, 51)
  virtual DWORD STDMETHODCALLTYPE GetProfileCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProfile(DWORD Index, IMFSensorProfile** ppProfile) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* pProfile) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID* ProfileId, IMFSensorProfile** ppProfile) = 0;
  // Returns nothing, so a caller that must know whether a profile was removed has to compare
  // GetProfileCount before and after.
  virtual void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD Index) = 0;
  virtual void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID* ProfileId) = 0;

 protected:
  ~IMFSensorProfileCollection() = default;
};

// The frame server's Direct3D device manager (the GPU path).
struct IMFDXGIDeviceManager : IUnknown {
  ORVIK_MF_IID(IUnknown, 60)
  virtual HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE hDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE hDevice, REFIID riid, void** ppService) = 0;
  // Takes a handle from OpenDeviceHandle and gives exclusive use of the device until UnlockDevice.
  // With fBlock FALSE it fails at once if another holder has the lock, instead of waiting.
  virtual HRESULT STDMETHODCALLTYPE LockDevice(HANDLE hDevice, REFIID riid, void** ppUnkDevice, BOOL fBlock) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* phDevice) = 0;
  // Installs or replaces the device and accepts only the token from MFCreateDXGIDeviceManager.
  // Handles opened on an earlier device go stale and have to be closed and opened again;
  // TestDevice detects this.
  virtual HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* pUnkDevice, UINT resetToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE TestDevice(HANDLE hDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE hDevice, BOOL fSaveState) = 0;

 protected:
  ~IMFDXGIDeviceManager() = default;
};

struct IMFDXGIBuffer : IUnknown {
  ORVIK_MF_IID(IUnknown, 61)
  virtual HRESULT STDMETHODCALLTYPE GetResource(REFIID riid, LPVOID* ppvObject) = 0;
  // One texture array can back several samples, so the resource alone does not identify the
  // picture; use this index with it when copying or creating views.
  virtual HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* puSubresource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFIID guid, REFIID riid, LPVOID* ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFIID guid, IUnknown* pUnkData) = 0;

 protected:
  ~IMFDXGIBuffer() = default;
};

// These constants copy each interface's own kIid, so the two ways of naming an identifier cannot
// drift apart.
inline constexpr IID IID_IMFMediaTypeHandler = IMFMediaTypeHandler::kIid;
inline constexpr IID IID_IMFStreamDescriptor = IMFStreamDescriptor::kIid;
inline constexpr IID IID_IMFPresentationDescriptor = IMFPresentationDescriptor::kIid;
inline constexpr IID IID_IMFMediaSource = IMFMediaSource::kIid;
inline constexpr IID IID_IMFMediaSourceEx = IMFMediaSourceEx::kIid;
inline constexpr IID IID_IMFMediaStream = IMFMediaStream::kIid;
inline constexpr IID IID_IMFMediaStream2 = IMFMediaStream2::kIid;
inline constexpr IID IID_IMFGetService = IMFGetService::kIid;
inline constexpr IID IID_IMFSampleAllocatorControl = IMFSampleAllocatorControl::kIid;
inline constexpr IID IID_IMFClock = IMFClock::kIid;
inline constexpr IID IID_IMFPresentationTimeSource = IMFPresentationTimeSource::kIid;
inline constexpr IID IID_IMFPresentationClock = IMFPresentationClock::kIid;
inline constexpr IID IID_IMFTimer = IMFTimer::kIid;
inline constexpr IID IID_IMFVideoSampleAllocator = IMFVideoSampleAllocator::kIid;
inline constexpr IID IID_IMFVideoSampleAllocatorEx = IMFVideoSampleAllocatorEx::kIid;
inline constexpr IID IID_IMFSensorProfile = IMFSensorProfile::kIid;
inline constexpr IID IID_IMFSensorProfileCollection = IMFSensorProfileCollection::kIid;
inline constexpr IID IID_IMFDXGIDeviceManager = IMFDXGIDeviceManager::kIid;
inline constexpr IID IID_IMFDXGIBuffer = IMFDXGIBuffer::kIid;
