/*
 * Produces the camera's video samples and sends them out as media events. Initialize builds the
 * event queue and the stream descriptor from the format table; Start reads the selected type and
 * sets up a run with its dispatcher, landing page and CPU or GPU provider. Once SetStreamState has
 * set the stream running, RequestSample delivers at once or arms a timer that ends in Invoke, and
 * both use CreateAndDeliverSample. Producer callbacks switch the active provider. m_lock guards
 * this shared state, and m_run marks callbacks of an earlier run as stale.
 */
#include "media_stream.h"

#include <ksmedia.h>

#include <chrono>
#include <vector>

#include "camera_log.h"
#include "communication_dispatcher.h"
#include "communication_notifier.h"
#include "cpu_sample_provider.h"
#include "failure_report.h"
#include "gpu_sample_provider.h"
#include "landing_page_sample_provider.h"
#include "media_source.h"
#include "query_interface.h"
#include "stream_formats.h"

namespace orvikCamera::implementation {

// Takes over the objects of a run so that they die after m_lock is free. Each user declares it
// before the lock guard, and locals are destroyed in reverse order. The producer callbacks lock
// m_lock themselves, so a destructor that waited for one of them while the lock was held would
// never return.
struct MediaStream::Released {
  winrt::com_ptr<IMFTimer> timer;
  std::shared_ptr<SampleProviderBase> active;
  std::shared_ptr<LandingPageSampleProvider> landing;
  std::shared_ptr<CPUSampleProvider> cpu;
  std::shared_ptr<GPUSampleProvider> gpu;
  std::shared_ptr<CommunicationDispatcher> dispatcher;
  std::shared_ptr<CommunicationNotifier> notifier;
};

MediaStream::MediaStream() {
  // The marshaler gets this object as its outer, so the stream can be called from another
  // apartment without a proxy.
  CoCreateFreeThreadedMarshaler(static_cast<IMFMediaStream2*>(this), m_spFreeThreadedMarshaler.put());
}

MediaStream::~MediaStream() {
  // Endpoints go first, while every member their callbacks may touch is still alive.
  Released released;
  {
    std::lock_guard lock(m_lock);
    // A callback already waiting for the lock now carries an old number and returns without
    // touching the providers.
    ++m_run;
    ReleaseRun(released, true);
  }
}

HRESULT MediaStream::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IUnknown* found = nullptr;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaStream ||
      riid == IID_IMFMediaStream2) {
    // One pointer serves the whole chain, because IMFMediaStream2 derives from IMFMediaStream and
    // that from IMFMediaEventGenerator. IUnknown must give this same pointer each time, since COM
    // compares objects by it.
    found = static_cast<IMFMediaStream2*>(this);
  } else if (riid == IID_IMFAsyncCallback) {
    // A separate base with its own vtable; the stream pointer above would not do here. The timer
    // calls Invoke through it.
    found = static_cast<IMFAsyncCallback*>(this);
  } else if (riid == IID_IAgileObject) {
    found = static_cast<IMFMediaStream2*>(this);
  }
  return FinishQueryInterface(found, riid, m_spFreeThreadedMarshaler.get(), ppv);
}

ULONG MediaStream::AddRef() { return ++m_refCount; }

ULONG MediaStream::Release() {
  const ULONG count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

// The caller holds m_lock. The flag is tested first because Shutdown also empties the queue: a
// stream that was shut down answers MF_E_SHUTDOWN, and one without a queue, as before Initialize,
// answers E_UNEXPECTED.
HRESULT MediaStream::_CheckShutdownRequiresLock() {
  if (m_isShutdown) return MF_E_SHUTDOWN;
  if (!m_spEventQueue) return E_UNEXPECTED;
  return S_OK;
}

std::string MediaStream::SessionIdText() const {
  // The text of a GUID with its braces has 38 characters, and the 39th place is for the closing
  // null.
  wchar_t wide[39] = {};
  StringFromGUID2(m_sessionId, wide, 39);
  std::string text;
  // Braces, hyphens and hex digits are plain ASCII, so cutting each wide character down to one
  // byte loses nothing. The loop stops before the null.
  for (int i = 0; i < 38 && wide[i]; ++i) text.push_back(static_cast<char>(wide[i]));
  return text;
}

HRESULT MediaStream::_SetStreamAttributes(IMFAttributes* pAttributeStore, DWORD streamId) {
  if (!pAttributeStore) {
    ORVIK_REPORT(E_INVALIDARG);
    return E_INVALIDARG;
  }
  ORVIK_RETURN_IF_FAILED(pAttributeStore->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE),
                         "pAttributeStore->SetGUID");
  ORVIK_RETURN_IF_FAILED(pAttributeStore->SetUINT32(MF_DEVICESTREAM_STREAM_ID, streamId),
                         "pAttributeStore->SetUINT32-->MF_DEVICESTREAM_STREAM_ID");
  ORVIK_RETURN_IF_FAILED(pAttributeStore->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1),
                         "pAttributeStore->SetUINT32-- > MF_DEVICESTREAM_FRAMESERVER_SHARED");
  ORVIK_RETURN_IF_FAILED(
      pAttributeStore->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Color),
      "pAttributeStore->SetUINT32-->MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES");
  return S_OK;
}

// Writes the same four values as _SetStreamAttributes, but on the descriptor. The two have to
// agree, so a change in one belongs in the other too.
HRESULT MediaStream::_SetStreamDescriptorAttributes(IMFStreamDescriptor* pAttributeStore, DWORD streamId) {
  if (!pAttributeStore) {
    ORVIK_REPORT(E_INVALIDARG);
    return E_INVALIDARG;
  }
  ORVIK_RETURN_IF_FAILED(pAttributeStore->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE),
                         "pAttributeStore->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY");
  ORVIK_RETURN_IF_FAILED(pAttributeStore->SetUINT32(MF_DEVICESTREAM_STREAM_ID, streamId),
                         "pAttributeStore->SetUINT32(MF_DEVICESTREAM_STREAM_ID");
  ORVIK_RETURN_IF_FAILED(pAttributeStore->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1),
                         "pAttributeStore->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED");
  ORVIK_RETURN_IF_FAILED(
      pAttributeStore->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Color),
      "pAttributeStore->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES");
  return S_OK;
}

// Has to succeed before Start, which needs the descriptor made here. An early return may leave
// some members set and others empty, so a stream that failed here is not ready for use.
HRESULT MediaStream::Initialize(MediaSource* pSource, DWORD streamId) {
  if (!pSource) {
    ORVIK_REPORT(E_INVALIDARG);
    return E_INVALIDARG;
  }
  // Adds a reference to the source. Shutdown drops it again, which breaks the cycle between source
  // and stream.
  m_parent.copy_from(pSource);
  m_streamId = streamId;
  auto logger = CameraLog::GetLogger();

  // The media types of the format table, released on every way out.
  const size_t count = StreamFormatTable.size();
  auto** types = static_cast<IMFMediaType**>(CoTaskMemAlloc(sizeof(IMFMediaType*) * count));
  if (!types) {
    ORVIK_REPORT(E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  // CoTaskMemAlloc does not clear its memory. The nulls let the clean-up below tell a created type
  // from a slot that was not reached when a step fails halfway.
  for (size_t i = 0; i < count; ++i) types[i] = nullptr;
  struct TypeArray {
    IMFMediaType** types;
    size_t count;
    // Gives back this function's references only; the stream descriptor holds its own to the types
    // it was made with.
    ~TypeArray() {
      for (size_t i = 0; i < count; ++i)
        if (types[i]) types[i]->Release();
      CoTaskMemFree(types);
    }
  } typeArray{types, count};

  for (size_t i = 0; i < count; ++i) {
    const StreamFormat& format = StreamFormatTable[i];
    ORVIK_RETURN_IF_FAILED(MFCreateMediaType(&types[i]), "MFCreateMediaType");
    IMFMediaType* type = types[i];
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, format.subtype);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    // Packs both numbers into one 64-bit attribute, width in the upper half and height in the
    // lower. Start takes them apart again.
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, format.width, format.height);
    // A ratio with denominator 1, so a table value of 30 means 30/1 frames per second.
    MFSetAttributeRatio(type, MF_MT_FRAME_RATE, format.frameRate, 1);
    type->SetUINT32(MF_MT_AVG_BITRATE, format.bitrate);
    MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    logger->info("Supported stream attributes: Width: {}; Height: {}; Bitrate: {}; Frame rate: {}; Format: {}",
                 format.width, format.height, format.bitrate, format.frameRate, format.name);
  }

  // put() expects an empty com_ptr, so an earlier object is let go first. The same holds for the
  // queue and the descriptor below.
  m_spAttributes = nullptr;
  // The 10 is the room reserved at the start, not a limit.
  ORVIK_RETURN_IF_FAILED(MFCreateAttributes(m_spAttributes.put(), 10), "MFCreateAttributes");
  ORVIK_RETURN_IF_FAILED(_SetStreamAttributes(m_spAttributes.get(), m_streamId), "_SetStreamAttributes");

  m_spEventQueue = nullptr;
  ORVIK_RETURN_IF_FAILED(MFCreateEventQueue(m_spEventQueue.put()), "MFCreateEventQueue");

  m_spStreamDesc = nullptr;
  ORVIK_RETURN_IF_FAILED(
      MFCreateStreamDescriptor(m_streamId, static_cast<DWORD>(count), types, m_spStreamDesc.put()),
      "MFCreateStreamDescriptor");
  winrt::com_ptr<IMFMediaTypeHandler> spTypeHandler;
  ORVIK_RETURN_IF_FAILED(m_spStreamDesc->GetMediaTypeHandler(spTypeHandler.put()),
                         "m_spStreamDesc->GetMediaTypeHandler");
  // The first table entry is the default: Start uses it unless another type is selected on the
  // descriptor before. The table therefore must not be empty.
  ORVIK_RETURN_IF_FAILED(spTypeHandler->SetCurrentMediaType(types[0]), "spTypeHandler->SetCurrentMediaType");
  ORVIK_RETURN_IF_FAILED(_SetStreamDescriptorAttributes(m_spStreamDesc.get(), m_streamId),
                         "_SetStreamDescriptorAttributes");

  // Made once here and not in Start, so the runs of one stream share a session id.
  ORVIK_RETURN_IF_FAILED(CoCreateGuid(&m_sessionId), "Unable to generate session id.");
  logger->info("MediaStream stream initialized.");
  return S_OK;
}

// The caller holds m_lock and owns the Released object. Moving leaves the members null, which is
// how RequestSample and the producer callbacks see that no run is active. Start passes false for
// the notifier because the member already holds the new one.
void MediaStream::ReleaseRun(Released& released, bool notifier) {
  released.timer = std::move(m_spTimer);
  released.active = std::move(m_spActiveProvider);
  released.landing = std::move(m_spLandingPageProvider);
  released.cpu = std::move(m_spCPUClientProvider);
  released.gpu = std::move(m_spGPUClientProvider);
  released.dispatcher = std::move(m_spDispatcher);
  if (notifier) released.notifier = std::move(m_spNotifier);
}

// Builds a complete run while holding m_lock, so producer callbacks and sample requests from other
// threads wait until it is finished. It does not change m_streamState: samples flow only after
// SetStreamState has set the stream running.
HRESULT MediaStream::Start() {
  Released released;  // destroyed after the lock below is let go
  std::lock_guard lock(m_lock);
  auto logger = CameraLog::GetLogger();

  winrt::com_ptr<IMFMediaTypeHandler> spMTHandler;
  // No descriptor means that the stream was not initialized or has been shut down, and Start then
  // fails before it changes anything.
  ORVIK_RETURN_IF_FAILED(m_spStreamDesc ? m_spStreamDesc->GetMediaTypeHandler(spMTHandler.put()) : E_UNEXPECTED,
                         "m_spStreamDesc->GetMediaTypeHandler");
  winrt::com_ptr<IMFMediaType> spMediaType;
  ORVIK_RETURN_IF_FAILED(spMTHandler->GetCurrentMediaType(spMediaType.put()), "spMTHandler->GetCurrentMediaType");
  GUID subtype{};
  ORVIK_RETURN_IF_FAILED(spMediaType->GetGUID(MF_MT_SUBTYPE, &subtype), "spMediaType->GetGUID");
  UINT64 frameSize = 0;
  spMediaType->GetUINT64(MF_MT_FRAME_SIZE, &frameSize);
  // For 1280 by 720 the value is 0x00000500000002D0: the shift leaves 0x500, which is 1280, and
  // the cast below keeps 0x2D0, which is 720. If the attribute is missing, both stay 0.
  const auto width = static_cast<UINT32>(frameSize >> 32);
  const auto height = static_cast<UINT32>(frameSize);
  const char* formatName = subtype == MFVideoFormat_NV12    ? "NV12"
                           : subtype == MFVideoFormat_I420  ? "I420"
                           : subtype == MFVideoFormat_RGB32 ? "RGB32"
                                                            : "unknown";

  const std::string sessionId = SessionIdText();
  // The old notifier is kept in released, so assigning the new one does not destroy it under the
  // lock.
  released.notifier = std::move(m_spNotifier);
  try {
    m_spNotifier = std::make_shared<CommunicationNotifier>(width, height, sessionId);
  } catch (...) {
    // Exceptions must not leave a COM method, so each becomes a null pointer here and is reported
    // as E_OUTOFMEMORY below.
    m_spNotifier = nullptr;
  }
  if (!m_spNotifier) {
    ORVIK_REPORT(E_OUTOFMEMORY, "Fail to create Communication Notifier");
    return E_OUTOFMEMORY;
  }
  logger->info("MediaStream requested media format: {2} dimension: {0}x{1} ", width, height, formatName);

  // Raised before the new dispatcher exists, so callbacks of the previous one no longer match when
  // they get the lock.
  ++m_run;
  ReleaseRun(released, false);

  // Without a source or without its device manager the frames go through system memory.
  const bool cpuPath = !m_parent || !m_parent->m_spDxgiManager;
  const UINT32 adapterId = m_parent ? m_parent->m_adapterId : 0;
  // A copy of the number for the callbacks. Reading m_run inside them would give the current
  // value, which always matches, and stale calls could not be told apart.
  const std::uint64_t run = m_run;
  try {
    // The callbacks hold a bare this and no reference, as a counted one would make a cycle. The
    // destructor therefore has to let go of the dispatcher while the stream's members still exist.
    m_spDispatcher = CommunicationDispatcher::Create(
        cpuPath, adapterId, [this, run] { OnProducerConnected(run); }, [this, run] { OnProducerDisconnected(run); });
  } catch (...) {
    m_spDispatcher = nullptr;
  }
  if (!m_spDispatcher) {
    ORVIK_REPORT(E_OUTOFMEMORY, "Fail to create Communication Dispatcher");
    return E_OUTOFMEMORY;
  }

  // Needed on both paths, and made before the client provider, which gets a copy of its picture.
  m_spLandingPageProvider = std::shared_ptr<LandingPageSampleProvider>(
      new (std::nothrow) LandingPageSampleProvider(width, height, spMediaType.get()));
  if (!m_spLandingPageProvider) {
    ORVIK_REPORT(E_OUTOFMEMORY, "Fail to create LandingPage provider");
    return E_OUTOFMEMORY;
  }
  // A reference into the landing provider and not a copy, so it is valid only as long as that
  // provider lives.
  const std::vector<BYTE>& landing = m_spLandingPageProvider->GetPreparedFrame();

  if (cpuPath) {
    m_spCPUClientProvider = std::shared_ptr<CPUSampleProvider>(
        new (std::nothrow) CPUSampleProvider(width, height, spMediaType.get(), m_spDispatcher));
    if (!m_spCPUClientProvider) {
      ORVIK_REPORT(E_OUTOFMEMORY, "Fail to create cpu client provider");
      return E_OUTOFMEMORY;
    }
    // An empty picture is passed as null with size 0, not as a pointer from an empty vector.
    ORVIK_RETURN_IF_FAILED(m_spCPUClientProvider->UploadLandingPage(landing.empty() ? nullptr : landing.data(),
                                                                    landing.size()),
                           "m_spCPUClientProvider->UploadLandingPage");
  } else {
    m_spGPUClientProvider = std::shared_ptr<GPUSampleProvider>(
        new (std::nothrow) GPUSampleProvider(width, height, spMediaType.get(), m_spDispatcher));
    if (!m_spGPUClientProvider) {
      ORVIK_REPORT(E_OUTOFMEMORY, "Fail to create gpu client provider");
      return E_OUTOFMEMORY;
    }
    // m_parent needs no test here: cpuPath is false only if both the source and its manager are
    // set.
    ORVIK_RETURN_IF_FAILED(m_spGPUClientProvider->Initialize(m_parent->m_spDxgiManager.get()),
                           "m_spGPUClientProvider->Initialize");
    ORVIK_RETURN_IF_FAILED(m_spGPUClientProvider->UploadLandingPage(landing.empty() ? nullptr : landing.data()),
                           "m_spGPUClientProvider->UploadLandingPage");
  }

  // Every run starts with the landing picture, so frames can be delivered before a producer is
  // there.
  m_spActiveProvider = m_spLandingPageProvider;
  // The timer comes from the active provider, so each change of provider has to fetch it again.
  m_spTimer = m_spActiveProvider->RetreiveTimer();
  if (!m_spTimer) {
    ORVIK_REPORT(E_OUTOFMEMORY, "m_spClock->RetreiveTimer");
    return E_OUTOFMEMORY;
  }

  // A producer that connected before the callbacks were in place is taken at once.
  if (m_spDispatcher->IsConnected()) ActivateClientProvider();

  // Queued as the last step, so a start that failed on the way does not announce itself as
  // started.
  ORVIK_RETURN_IF_FAILED(m_spEventQueue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr),
                         "m_spEventQueue->QueueEventParamVar");
  logger->info("MediaStream source started.");
  return S_OK;
}

// Answers one request with one sample, now or later. The tests run in a fixed order: after
// Shutdown the caller gets MF_E_SHUTDOWN, without a run MF_E_NOTACCEPTING, and with a run that is
// not set running MF_E_INVALIDREQUEST.
HRESULT MediaStream::RequestSample(IUnknown* pToken) {
  std::lock_guard lock(m_lock);
  HRESULT hr = _CheckShutdownRequiresLock();
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }
  if (!m_spActiveProvider) return MF_E_NOTACCEPTING;
  if (m_streamState != MF_STREAM_STATE_RUNNING) {
    CameraLog::GetLogger()->error("Stream is not in running state, state: {}", static_cast<int>(m_streamState));
    return MF_E_INVALIDREQUEST;
  }
  // One key is kept, for the timer armed last. It is cleared as well as cancelled because put()
  // below expects an empty pointer.
  if (m_spCancelKey) {
    if (m_spTimer) m_spTimer->CancelTimer(m_spCancelKey.get());
    m_spCancelKey = nullptr;
  }
  // Zero or less means that the frame is due and is delivered in this call. A positive value is
  // the delay in units of 100 nanoseconds, so 100000 waits for 10 milliseconds.
  const LONGLONG wait = m_spActiveProvider->TimeToNextFrame();
  if (wait > 0 && m_spTimer) {
    // The token travels as the state object of the timer, and Invoke takes it back with GetState.
    hr = m_spTimer->SetTimer(MFTIMER_RELATIVE, wait, static_cast<IMFAsyncCallback*>(this), pToken,
                             m_spCancelKey.put());
    if (SUCCEEDED(hr)) return S_OK;
    // A timer that cannot be armed must not lose the request.
    ORVIK_LOG_FAILED("m_spTimer->SetTimer", hr);
  }
  hr = CreateAndDeliverSample(pToken);
  if (FAILED(hr)) ORVIK_LOG_FAILED("CreateAndDeliverSample", hr);
  return hr;
}

// Runs when the timer fires, by then possibly after a Stop. It takes the lock like RequestSample
// and leaves the tests of provider, shut-down and stream state to CreateAndDeliverSample.
HRESULT MediaStream::Invoke(IMFAsyncResult* pAsyncResult) {
  std::lock_guard lock(m_lock);
  winrt::com_ptr<IUnknown> token;
  // A request without a token leaves this null, and its sample is sent without one.
  if (pAsyncResult) pAsyncResult->GetState(token.put());
  const HRESULT hr = CreateAndDeliverSample(token.get());
  if (FAILED(hr)) {
    ORVIK_LOG_FAILED("CreateAndDeliverSample", hr);
    return hr;
  }
  return S_OK;
}

// Media Foundation reads E_NOTIMPL as the default behaviour for a callback, so this is not an
// error.
HRESULT MediaStream::GetParameters(DWORD*, DWORD*) { return E_NOTIMPL; }

// The caller holds m_lock. Sets the time of the frame on the provider's clock, checks the stream,
// fetches the sample and queues it as MEMediaSample. Both RequestSample and Invoke end here, so a
// rule for delivered samples belongs here.
HRESULT MediaStream::CreateAndDeliverSample(IUnknown* pToken) {
  if (!m_spActiveProvider) {
    ORVIK_REPORT(E_FAIL);
    return E_FAIL;
  }
  if (MediaClock* clock = m_spActiveProvider->GetClock()) {
    // Stays 0 if the clock is missing, in an invalid state or fails to give a time.
    LONGLONG stamp = 0;
    MFCLOCK_STATE state = MFCLOCK_STATE_INVALID;
    if (clock->m_spClock && SUCCEEDED(clock->m_spClock->GetState(0, &state))) {
      if (state == MFCLOCK_STATE_INVALID) {
        CameraLog::GetLogger()->error("Clock is in invalid state GCC!");
      } else if (FAILED(clock->m_spClock->GetTime(&stamp))) {
        stamp = 0;
      }
    }
    // A delivery that is late by less than one frame keeps to the frame grid, so timer wake-up
    // delays do not add up into a lower rate; a longer gap starts the grid afresh.
    const LONGLONG previous = clock->lastSampleTime;
    const LONGLONG step = clock->frameStep;
    // With a step of 333333 and a previous time of 1000000, a stamp of 1400000 lies between
    // 1333333 and 1666666 and becomes 1333333. One of 1700000 is more than a frame late and stays
    // as it is. The first frame has no previous time and is not moved.
    if (stamp > 0 && previous > 0 && step > 0 && stamp >= previous + step && stamp < previous + 2 * step) {
      stamp = previous + step;
    }
    // Storing 0 after a failed reading also switches the correction off for the next frame, which
    // then begins a new grid with its own time.
    clock->lastSampleTime = stamp;
  }
  HRESULT hr = _CheckShutdownRequiresLock();
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }
  if (m_streamState != MF_STREAM_STATE_RUNNING) {
    CameraLog::GetLogger()->warn("Stream is not in running state, state: {} Can not deliver sample.",
                                 static_cast<int>(m_streamState));
    // A stream that stopped while the timer ran is an expected case, so the request ends without a
    // sample and without an error.
    return S_OK;
  }
  winrt::com_ptr<IMFSample> sample;
  hr = m_spActiveProvider->GetSample(sample);
  if (FAILED(hr)) {
    ORVIK_REPORT(hr, "Failed to generate media sample!");
    return hr;
  }
  if (pToken) {
    // The token goes back on the sample, so the requester can tell which of its requests this one
    // answers.
    hr = sample->SetUnknown(MFSampleExtension_Token, pToken);
    if (FAILED(hr)) {
      ORVIK_REPORT(hr);
      return hr;
    }
  }
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UNKNOWN;
  // Lends the pointer without adding a reference. The variant must not be cleared afterwards, as
  // that would release a reference owned by sample.
  value.punkVal = sample.get();
  hr = m_spEventQueue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value);
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }
  return S_OK;
}

// The switch between delivering and not delivering, separate from Start and Stop, which leave
// m_streamState as it is. Unknown values are refused and change nothing.
HRESULT MediaStream::SetStreamState(MF_STREAM_STATE value) {
  std::lock_guard lock(m_lock);
  HRESULT hr = _CheckShutdownRequiresLock();
  if (FAILED(hr)) {
    ORVIK_LOG_FAILED("_CheckShutdownRequiresLock", hr);
    return hr;
  }
  auto logger = CameraLog::GetLogger();
  switch (value) {
    case MF_STREAM_STATE_STOPPED:
      // Stop takes the notifier away, so the message about the end of the stream goes out only if
      // the stopped state is set before Stop is called.
      if (m_spNotifier) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        const std::int64_t elapsed = now - m_spNotifier->GetStartTime();
        CameraMessage message = MakeCameraMessage(StreamDisposed);
        // Nanoseconds to whole milliseconds: 2500000000 becomes 2.5 seconds and then 2500. The
        // cast cuts off any fraction.
        message.value1 = static_cast<std::int32_t>(static_cast<double>(elapsed) / 1e9 * 1000);
        SetMessageField(message.sessionId, m_spNotifier->GetSessionId());
        m_spNotifier->Send(message);
        m_spNotifier->GetLogger()->info("Communication notifier sent stream disposed message.");
      }
      m_streamState = MF_STREAM_STATE_STOPPED;
      logger->info("MediaStream set state to stopped: {0}", 0);
      return S_OK;
    // Accepted without effect: a running stream goes on delivering, and GetStreamState still
    // reports it as running.
    case MF_STREAM_STATE_PAUSED:
      return S_OK;
    case MF_STREAM_STATE_RUNNING:
      m_streamState = MF_STREAM_STATE_RUNNING;
      logger->info("MediaStream set state to running: {0}", 2);
      return S_OK;
    default:
      return MF_E_INVALID_STATE_TRANSITION;
  }
}

// Ends the run but keeps the queue and the descriptor, so the stream can be started again. The
// event is queued first; if that fails, the run stays as it was.
HRESULT MediaStream::Stop() {
  Released released;
  std::lock_guard lock(m_lock);
  if (!m_spEventQueue) return E_UNEXPECTED;
  ORVIK_RETURN_IF_FAILED(m_spEventQueue->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr),
                         "m_spEventQueue->QueueEventParamVar");
  CameraLog::GetLogger()->info("MediaStream source stopped.");
  ++m_run;
  // With the providers gone, a later request is answered with MF_E_NOTACCEPTING.
  ReleaseRun(released, true);
  return S_OK;
}

// Final, unlike Stop: the queue, the descriptor and the reference to the source go too, so Start
// fails from here on. A second call finds the members empty and succeeds.
HRESULT MediaStream::Shutdown() {
  Released released;
  // Declared before the lock guard, so the reference to the source is dropped after m_lock is
  // free. It may be the last one, and destroying the source can lead back into this stream.
  winrt::com_ptr<MediaSource> parent;
  winrt::com_ptr<IMFMediaEventQueue> queue;
  std::lock_guard lock(m_lock);
  // Done before ReleaseRun, which moves the timer away and would leave nothing to cancel with.
  if (m_spCancelKey) {
    if (m_spTimer) m_spTimer->CancelTimer(m_spCancelKey.get());
    m_spCancelKey = nullptr;
  }
  m_isShutdown = true;
  parent = std::move(m_parent);
  if (m_spEventQueue) {
    // Wakes a caller that is blocked in GetEvent, which waits without holding m_lock and keeps the
    // queue alive with its own reference.
    m_spEventQueue->Shutdown();
    queue = std::move(m_spEventQueue);
  }
  m_spAttributes = nullptr;
  m_spStreamDesc = nullptr;
  ++m_run;
  ReleaseRun(released, false);
  m_streamState = MF_STREAM_STATE_STOPPED;
  CameraLog::GetLogger()->info("MediaStream source shutdown.");
  // Follows the others into released, so it too is destroyed after the lock is let go.
  released.notifier = std::move(m_spNotifier);
  return S_OK;
}

// The caller holds m_lock. A run has either the CPU or the GPU provider, so one of the two tests
// succeeds once Start has built it.
void MediaStream::ActivateClientProvider() {
  if (m_spCPUClientProvider) m_spActiveProvider = m_spCPUClientProvider;
  if (m_spGPUClientProvider) {
    // A new producer: its first frame replaces the landing picture, not an earlier producer's.
    m_spGPUClientProvider->hasFrame.exchange(false);
    m_spActiveProvider = m_spGPUClientProvider;
  }
  if (!m_spActiveProvider) return;
  // Later requests are timed by the new provider's timer.
  m_spTimer = m_spActiveProvider->RetreiveTimer();
  CameraLog::GetLogger()->info("Producer connected. Activated Client Provider as frame generator.");
}

void MediaStream::OnProducerConnected(std::uint64_t run) {
  std::lock_guard lock(m_lock);
  // A callback of an earlier run, or one after Stop or Shutdown, does nothing.
  if (run != m_run || !m_spActiveProvider) return;
  ActivateClientProvider();
}

void MediaStream::OnProducerDisconnected(std::uint64_t run) {
  std::lock_guard lock(m_lock);
  // The landing page must still be there, as it takes over below; without it there would be
  // nothing to deliver.
  if (run != m_run || !m_spActiveProvider || !m_spLandingPageProvider) return;
  if (m_spCPUClientProvider) m_spCPUClientProvider->ForgetFrames();
  if (m_spGPUClientProvider) m_spGPUClientProvider->ForgetFrames();
  // The stream falls back to the picture it started with and keeps answering requests, so a lost
  // producer does not end the run.
  m_spActiveProvider = m_spLandingPageProvider;
  m_spTimer = m_spActiveProvider->RetreiveTimer();
  CameraLog::GetLogger()->info("Producer disconnected. Activated Landing Page Provider as frame generator.");
}

// Without the no-wait flag this call blocks until an event arrives. It therefore copies the queue
// pointer under the lock and waits outside it; if it kept m_lock, neither RequestSample nor Invoke
// could queue the event it is waiting for.
HRESULT MediaStream::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
  winrt::com_ptr<IMFMediaEventQueue> queue;
  {
    std::lock_guard lock(m_lock);
    const HRESULT hr = _CheckShutdownRequiresLock();
    if (FAILED(hr)) {
      ORVIK_LOG_FAILED("_CheckShutdownRequiresLock", hr);
      return hr;
    }
    queue = m_spEventQueue;
  }
  const HRESULT hr = queue->GetEvent(dwFlags, ppEvent);
  if (FAILED(hr)) ORVIK_REPORT(hr);
  return hr;
}

HRESULT MediaStream::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
  ORVIK_FORWARD_TO_EVENT_QUEUE(BeginGetEvent, pCallback, punkState);
}

HRESULT MediaStream::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
  ORVIK_FORWARD_TO_EVENT_QUEUE(EndGetEvent, pResult, ppEvent);
}

HRESULT MediaStream::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                const PROPVARIANT* pvValue) {
  // The queue's own QueueEvent takes a finished event object; QueueEventParamVar is the one that
  // builds it from these four parts.
  ORVIK_FORWARD_TO_EVENT_QUEUE(QueueEventParamVar, met, guidExtendedType, hrStatus, pvValue);
}

HRESULT MediaStream::GetMediaSource(IMFMediaSource** ppMediaSource) {
  if (!ppMediaSource) return E_POINTER;
  *ppMediaSource = nullptr;
  std::lock_guard lock(m_lock);
  ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
  if (!m_parent) return S_OK;
  // QueryInterface adds a reference for the caller, who has to release it. While it is held, the
  // source stays alive even after this stream has dropped m_parent.
  ORVIK_RETURN_IF_FAILED(m_parent->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(ppMediaSource)),
                         "m_parent.copy_to");
  return S_OK;
}

HRESULT MediaStream::GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) {
  if (!ppStreamDescriptor) return E_POINTER;
  *ppStreamDescriptor = nullptr;
  std::lock_guard lock(m_lock);
  ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
  if (!m_spStreamDesc) return E_UNEXPECTED;
  // Hands out the stream's own descriptor with an added reference, not a copy. A media type
  // selected through it is therefore the one that the next Start reads.
  m_spStreamDesc.copy_to(ppStreamDescriptor);
  return S_OK;
}

// Reports what SetStreamState or Shutdown stored last. Stop does not change it, so a stopped run
// can still read as running here.
HRESULT MediaStream::GetStreamState(MF_STREAM_STATE* value) {
  if (!value) return E_POINTER;
  std::lock_guard lock(m_lock);
  ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
  *value = m_streamState;
  return S_OK;
}

}  // namespace orvikCamera::implementation
