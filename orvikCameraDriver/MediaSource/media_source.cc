/*
 * Implements a live Media Foundation source that owns a fixed set of MediaStream objects, an event
 * queue and a presentation descriptor recording which streams are selected. Initialize builds all
 * of these and must succeed before the source is used. A client then takes a clone of the
 * descriptor, selects streams in it and passes it to Start, which brings the source's own
 * descriptor into line, starts the selected streams and queues the events that announce them. Stop
 * undoes the selection, and Shutdown releases the streams for good. The state, the stream list and
 * the descriptor are guarded by m_lock.
 */
#include "media_source.h"

#include <d3d11.h>
#include <ksmedia.h>

#include <string>

#include "camera_log.h"
#include "failure_report.h"
#include "media_stream.h"
#include "query_interface.h"

namespace orvikCamera::implementation {

MediaSource::MediaSource() {
  // The marshaler is aggregated with this object as its outer unknown, so interface queries on it
  // lead back to the source.
  CoCreateFreeThreadedMarshaler(static_cast<IMFMediaSourceEx*>(this), m_spFreeThreadedMarshaler.put());
}

MediaSource::~MediaSource() {
  m_spDxgiManager = nullptr;
  FreeStreamList();
  m_spAttributes = nullptr;
  m_spPresentationDescriptor = nullptr;
  m_spEventQueue = nullptr;
}

// Drops the list's own reference to each stream; a stream that a client still holds lives on. Null
// entries are allowed because Initialize can fail halfway. Pointer and count are reset together,
// so a second call does nothing.
void MediaSource::FreeStreamList() {
  if (!m_streamList) return;
  for (DWORD i = 0; i < m_streamListCount; ++i)
    if (m_streamList[i]) m_streamList[i]->Release();
  CoTaskMemFree(m_streamList);
  m_streamList = nullptr;
  m_streamListCount = 0;
}

HRESULT MediaSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IUnknown* found = nullptr;
  // IUnknown is answered through the same base on each call, since COM compares object identity by
  // that pointer. IAgileObject has no methods of its own and merely marks the object as callable
  // from any apartment.
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaSource ||
      riid == IID_IMFMediaSourceEx || riid == IID_IAgileObject) {
    found = static_cast<IMFMediaSourceEx*>(this);
  } else if (riid == IID_IMFGetService) {
    found = static_cast<IMFGetService*>(this);
  } else if (riid == IID_IKsControl) {
    found = static_cast<IKsControl*>(this);
  } else if (riid == IID_IMFSampleAllocatorControl) {
    found = static_cast<IMFSampleAllocatorControl*>(this);
  }
  return FinishQueryInterface(found, riid, m_spFreeThreadedMarshaler.get(), ppv);
}

ULONG MediaSource::AddRef() { return ++m_refCount; }

ULONG MediaSource::Release() {
  // The count is kept in a local because the member no longer exists after the delete.
  const ULONG count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

// The caller must hold m_lock, and the answer holds only as long as the lock does. The state is
// tested first because Shutdown also clears the queue and the list: a source that was shut down
// reports MF_E_SHUTDOWN, while one that was not initialized reports E_UNEXPECTED.
HRESULT MediaSource::_CheckShutdownRequiresLock() {
  if (m_state == SourceState_Shutdown) return MF_E_SHUTDOWN;
  if (!m_spEventQueue || !m_streamList) return E_UNEXPECTED;
  return S_OK;
}

// The pointer is borrowed, without an AddRef, so it may be used only while m_lock keeps the list
// from being freed. When the id is not found, the output is left untouched.
HRESULT MediaSource::_GetMediaStreamById(DWORD id, MediaStream** stream) {
  for (DWORD i = 0; i < m_streamListCount; ++i) {
    if (m_streamList[i] && m_streamList[i]->m_streamId == id) {
      *stream = m_streamList[i];
      return S_OK;
    }
  }
  return MF_E_NOT_FOUND;
}

HRESULT MediaSource::_CreateSourceAttributes() {
  // A repeated Initialize keeps the existing store; after Shutdown has cleared it, a new one is
  // built.
  if (m_spAttributes) return S_OK;
  ORVIK_RETURN_IF_FAILED(MFCreateAttributes(m_spAttributes.put(), 1), "MFCreateAttributes");
  winrt::com_ptr<IMFSensorProfileCollection> profileCollection;
  ORVIK_RETURN_IF_FAILED(MFCreateSensorProfileCollection(profileCollection.put()), "MFCreateSensorProfileCollection");
  // Both filters meet at 60/1 frames per second, so a media type at exactly that rate fits either
  // profile.
  const struct {
    const GUID& type;
    const wchar_t* filter;
  } profiles[] = {{KSCAMERAPROFILE_Legacy, L"((RES==;FRT<=60,1;SUT==))"},
                  {KSCAMERAPROFILE_HighFrameRate, L"((RES==;FRT>=60,1;SUT==))"}};
  for (const auto& p : profiles) {
    winrt::com_ptr<IMFSensorProfile> profile;
    ORVIK_RETURN_IF_FAILED(MFCreateSensorProfile(p.type, 0, nullptr, profile.put()), "MFCreateSensorProfile");
    ORVIK_RETURN_IF_FAILED(profile->AddProfileFilter(0, p.filter), "profile->AddProfileFilter");
    ORVIK_RETURN_IF_FAILED(profileCollection->AddProfile(profile.get()), "profileCollection->AddProfile");
  }
  ORVIK_RETURN_IF_FAILED(m_spAttributes->SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, profileCollection.get()),
                         "m_spAttributes->SetUnknown");
  return S_OK;
}

HRESULT MediaSource::Initialize() {
  std::lock_guard lock(m_lock);
  HRESULT hr = _CreateSourceAttributes();
  if (FAILED(hr)) return hr;
  m_spEventQueue = nullptr;
  hr = MFCreateEventQueue(m_spEventQueue.put());
  if (FAILED(hr)) return hr;

  // Lets go of the streams of an earlier Initialize before the pointer is overwritten.
  FreeStreamList();
  m_streamList = static_cast<MediaStream**>(CoTaskMemAlloc(sizeof(MediaStream*) * m_streamCount));
  auto** descriptors = static_cast<IMFStreamDescriptor**>(CoTaskMemAlloc(sizeof(IMFStreamDescriptor*) * m_streamCount));
  if (!m_streamList || !descriptors) {
    CoTaskMemFree(descriptors);
    return E_OUTOFMEMORY;
  }
  // Set only after both allocations have succeeded. On the out-of-memory path the count stays 0,
  // so FreeStreamList does not walk entries that were never written.
  m_streamListCount = m_streamCount;
  // Both arrays are cleared before any stream is created, because CoTaskMemAlloc does not zero
  // memory and the clean-up code releases each entry that is not null.
  for (DWORD i = 0; i < m_streamCount; ++i) {
    m_streamList[i] = nullptr;
    descriptors[i] = nullptr;
  }
  // Releases the stream descriptors and their array on each later return, early failures included.
  // The success path needs it too, since the presentation descriptor holds references of its own.
  struct Descriptors {
    IMFStreamDescriptor** list;
    DWORD count;
    ~Descriptors() {
      for (DWORD i = 0; i < count; ++i)
        if (list[i]) list[i]->Release();
      CoTaskMemFree(list);
    }
  } descriptorArray{descriptors, m_streamCount};

  // Streams and descriptors are created in the same order, so an index into the presentation
  // descriptor is also an index into m_streamList. Start and Stop depend on that.
  for (DWORD i = 0; i < m_streamCount; ++i) {
    m_streamList[i] = new (std::nothrow) MediaStream();
    if (!m_streamList[i]) return E_OUTOFMEMORY;
    ORVIK_RETURN_IF_FAILED(m_streamList[i]->Initialize(this, i), "m_streamList[i]->Initialize");
    ORVIK_RETURN_IF_FAILED(m_streamList[i]->GetStreamDescriptor(&descriptors[i]), "m_streamList[i]->GetStreamDescriptor");
  }
  m_spPresentationDescriptor = nullptr;
  ORVIK_RETURN_IF_FAILED(MFCreatePresentationDescriptor(m_streamCount, descriptors, m_spPresentationDescriptor.put()),
                         "MFCreatePresentationDescriptor");
  // Reached only when every stream and the descriptor exist; a failed Initialize leaves the state
  // as it was.
  m_state = SourceState_Stopped;
  CameraLog::GetLogger()->info("Stream source initialized successfully. Stream initial state: {0}",
                               static_cast<std::uint32_t>(m_state));
  return S_OK;
}

HRESULT MediaSource::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
  // The queue's GetEvent can block until an event arrives, so it is called without m_lock;
  // otherwise Start, Stop and Shutdown, which queue events or close the queue under that lock,
  // could not get in to end the wait. The local reference keeps the queue alive if Shutdown drops
  // the member meanwhile.
  winrt::com_ptr<IMFMediaEventQueue> queue;
  {
    std::lock_guard lock(m_lock);
    ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
    queue = m_spEventQueue;
  }
  ORVIK_RETURN_IF_FAILED(queue->GetEvent(dwFlags, ppEvent), "m_spEventQueue->GetEvent");
  return S_OK;
}

HRESULT MediaSource::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
  ORVIK_FORWARD_TO_EVENT_QUEUE(BeginGetEvent, pCallback, punkState);
}

HRESULT MediaSource::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
  ORVIK_FORWARD_TO_EVENT_QUEUE(EndGetEvent, pResult, ppEvent);
}

HRESULT MediaSource::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                const PROPVARIANT* pvValue) {
  ORVIK_FORWARD_TO_EVENT_QUEUE(QueueEventParamVar, met, guidExtendedType, hrStatus, pvValue);
}

// The output is zeroed before the state check, so a failed call leaves no stale flags. Only the
// live flag is reported: without the pause and seek flags clients know not to expect either, which
// agrees with Pause.
HRESULT MediaSource::GetCharacteristics(DWORD* pdwCharacteristics) {
  if (!pdwCharacteristics) return E_POINTER;
  *pdwCharacteristics = 0;
  std::lock_guard lock(m_lock);
  ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
  *pdwCharacteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}

HRESULT MediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor) {
  if (!ppPresentationDescriptor) return E_POINTER;
  *ppPresentationDescriptor = nullptr;
  std::lock_guard lock(m_lock);
  ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
  // Clients get a clone so that selecting streams in it does not change the source's record; that
  // record follows only in Start and Stop.
  ORVIK_RETURN_IF_FAILED(m_spPresentationDescriptor->Clone(ppPresentationDescriptor),
                         "m_spPresentationDescriptor->Clone");
  return S_OK;
}

// Checks the shape of a client's descriptor: the same number of streams as the source has, and at
// least one of them selected. Stream ids are not compared here; Start finds an unknown id when it
// looks each one up.
HRESULT MediaSource::_ValidatePresentationDescriptor(IMFPresentationDescriptor* pd) {
  if (!pd) return E_INVALIDARG;
  DWORD count = 0;
  HRESULT hr = pd->GetStreamDescriptorCount(&count);
  if (FAILED(hr)) return hr;
  if (count == 0 || count != m_streamListCount) return E_INVALIDARG;
  bool anySelected = false;
  for (DWORD i = 0; i < count; ++i) {
    BOOL selected = FALSE;
    winrt::com_ptr<IMFStreamDescriptor> sd;
    hr = pd->GetStreamDescriptorByIndex(i, &selected, sd.put());
    if (FAILED(hr)) return hr;
    anySelected = anySelected || selected;
  }
  return anySelected ? S_OK : E_INVALIDARG;
}

// Searches the source's own descriptor, not the client's, so the selected flag tells whether the
// stream was active before the current Start. On success the caller owns the returned descriptor
// reference; on failure the outputs stay at 0, false and null once they have been set.
HRESULT MediaSource::_GetStreamDescriptorByStreamId(DWORD id, DWORD* index, bool* selected,
                                                    IMFStreamDescriptor** descriptor) {
  if (!index || !selected || !descriptor) return E_POINTER;
  *index = 0;
  *selected = false;
  *descriptor = nullptr;
  DWORD count = 0;
  ORVIK_RETURN_IF_FAILED(m_spPresentationDescriptor->GetStreamDescriptorCount(&count),
                         "m_spPresentationDescriptor->GetStreamDescriptorCount");
  for (DWORD i = 0; i < count; ++i) {
    BOOL isSelected = FALSE;
    winrt::com_ptr<IMFStreamDescriptor> spStreamDescriptor;
    ORVIK_RETURN_IF_FAILED(m_spPresentationDescriptor->GetStreamDescriptorByIndex(i, &isSelected, spStreamDescriptor.put()),
                           "m_spPresentationDescriptor->GetStreamDescriptorByIndex");
    DWORD streamId = 0;
    ORVIK_RETURN_IF_FAILED(spStreamDescriptor->GetStreamIdentifier(&streamId),
                           "spStreamDescriptor->GetStreamIdentifier(&id)");
    if (streamId == id) {
      *index = i;
      *selected = isSelected != FALSE;
      *descriptor = spStreamDescriptor.detach();
      return S_OK;
    }
  }
  return MF_E_NOT_FOUND;
}

HRESULT MediaSource::Start(IMFPresentationDescriptor* pPresentationDescriptor, const GUID* pguidTimeFormat,
                           const PROPVARIANT* pvarStartPosition) {
  if (!pPresentationDescriptor || !pvarStartPosition) return E_INVALIDARG;
  // A null format or GUID_NULL both mean 100-ns units, the only time format accepted.
  if (pguidTimeFormat && *pguidTimeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
  std::lock_guard lock(m_lock);
  ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
  m_state = SourceState_Started;
  ORVIK_RETURN_IF_FAILED(_ValidatePresentationDescriptor(pPresentationDescriptor), "_ValidatePresentationDescriptor");
  DWORD count = 0;
  ORVIK_RETURN_IF_FAILED(pPresentationDescriptor->GetStreamDescriptorCount(&count),
                         "pPresentationDescriptor->GetStreamDescriptorCount");
  // The time is stored inline as a 64-bit integer, so the PROPVARIANT owns nothing and needs no
  // PropVariantClear.
  PROPVARIANT time;
  PropVariantInit(&time);
  time.vt = VT_I8;
  time.hVal.QuadPart = MFGetSystemTime();

  // The client's descriptor may list the streams in another order, so each is matched by id and
  // then addressed by its index in the source's own descriptor. m_lock stays held while the
  // streams start.
  for (DWORD i = 0; i < count; ++i) {
    BOOL selected = FALSE;
    winrt::com_ptr<IMFStreamDescriptor> streamDesc;
    ORVIK_RETURN_IF_FAILED(pPresentationDescriptor->GetStreamDescriptorByIndex(i, &selected, streamDesc.put()),
                           "pPresentationDescriptor->GetStreamDescriptorByIndex");
    DWORD streamId = 0;
    ORVIK_RETURN_IF_FAILED(streamDesc->GetStreamIdentifier(&streamId), "streamDesc->GetStreamIdentifier");
    DWORD streamIdx = 0;
    bool wasSelected = false;
    winrt::com_ptr<IMFStreamDescriptor> ownDesc;
    ORVIK_RETURN_IF_FAILED(_GetStreamDescriptorByStreamId(streamId, &streamIdx, &wasSelected, ownDesc.put()),
                           "_GetStreamDescriptorByStreamId");
    if (selected) {
      ORVIK_RETURN_IF_FAILED(m_spPresentationDescriptor->SelectStream(streamIdx), "m_spPresentationDescriptor");
      MediaStream* stream = m_streamList[streamIdx];
      stream->SetStreamState(MF_STREAM_STATE_RUNNING);
      ORVIK_RETURN_IF_FAILED(stream->Start(), "m_streamList[streamIdx]->Start");
      winrt::com_ptr<IUnknown> unknown;
      ORVIK_RETURN_IF_FAILED(stream->QueryInterface(IID_IUnknown, unknown.put_void()),
                             "m_streamList[streamIdx]->QueryInterface");
      // The event depends on the selection before this call. Starting again while a stream is
      // selected gives MEUpdatedStream; after Stop, which deselects the streams, the next Start
      // gives MENewStream. The stream travels with the event as its IUnknown.
      ORVIK_RETURN_IF_FAILED(m_spEventQueue->QueueEventParamUnk(wasSelected ? MEUpdatedStream : MENewStream, GUID_NULL,
                                                                S_OK, unknown.get()),
                             "m_spEventQueue->QueueEventParamUnk");
    } else if (wasSelected) {
      ORVIK_RETURN_IF_FAILED(m_spPresentationDescriptor->DeselectStream(streamIdx), "m_spPresentationDescriptor");
    }
  }
  // Queued after the stream events, so a client has received its streams by the time it sees the
  // source started. The time is the one taken before the loop.
  ORVIK_RETURN_IF_FAILED(m_spEventQueue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &time),
                         "m_spEventQueue->QueueEventParamVar");
  CameraLog::GetLogger()->info("Source start.");
  return S_OK;
}

HRESULT MediaSource::Stop() {
  std::lock_guard lock(m_lock);
  // Only a started source can be stopped: a second Stop, or one after Shutdown, gives
  // MF_E_INVALID_STATE_TRANSITION.
  if (m_state != SourceState_Started) return MF_E_INVALID_STATE_TRANSITION;
  m_state = SourceState_Stopped;
  ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
  PROPVARIANT time;
  PropVariantInit(&time);
  time.vt = VT_I8;
  time.hVal.QuadPart = MFGetSystemTime();
  for (DWORD i = 0; i < m_streamListCount; ++i) {
    ORVIK_RETURN_IF_FAILED(m_streamList[i]->SetStreamState(MF_STREAM_STATE_STOPPED), "m_streamList[i]->SetStreamState");
    ORVIK_RETURN_IF_FAILED(m_streamList[i]->Stop(), "m_streamList[i]->Stop");
    // Clearing the selection here is what makes the next Start announce the stream as new.
    ORVIK_RETURN_IF_FAILED(m_spPresentationDescriptor->DeselectStream(i), "m_spPresentationDescriptor->DeselectStream");
  }
  ORVIK_RETURN_IF_FAILED(m_spEventQueue->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, &time),
                         "m_spEventQueue->QueueEventParamVar");
  CameraLog::GetLogger()->info("Source stop with state {0}: ", static_cast<std::uint32_t>(m_state));
  return S_OK;
}

// A live source cannot hold its position, so pausing is refused in every state.
HRESULT MediaSource::Pause() { return MF_E_INVALID_STATE_TRANSITION; }

HRESULT MediaSource::Shutdown() {
  std::lock_guard lock(m_lock);
  // Set first under the lock, so calls that get the lock afterwards are refused with
  // MF_E_SHUTDOWN. Calling Shutdown again is harmless, since the queue is null and the stream
  // count is 0 by then.
  m_state = SourceState_Shutdown;
  m_spAttributes = nullptr;
  m_spPresentationDescriptor = nullptr;
  if (m_spEventQueue) {
    // Shutting the queue down ends pending event requests with MF_E_SHUTDOWN; merely releasing it
    // would leave a blocked GetEvent waiting.
    m_spEventQueue->Shutdown();
    m_spEventQueue = nullptr;
  }
  // The streams are shut down before the list lets go of them, because a client may still hold one
  // and must find it closed.
  for (DWORD i = 0; i < m_streamListCount; ++i)
    if (m_streamList[i]) m_streamList[i]->Shutdown();
  FreeStreamList();
  CameraLog::GetLogger()->info("Source shutdown with state: {0}", static_cast<std::uint32_t>(m_state));
  return S_OK;
}

HRESULT MediaSource::GetSourceAttributes(IMFAttributes** ppAttributes) {
  if (!ppAttributes) return E_POINTER;
  *ppAttributes = nullptr;
  std::lock_guard lock(m_lock);
  HRESULT hr = _CheckShutdownRequiresLock();
  if (FAILED(hr)) return hr;
  // The client gets a copy, so its changes do not reach the source's attributes. The 1 is only an
  // initial capacity; the store grows as needed.
  winrt::com_ptr<IMFAttributes> copy;
  hr = MFCreateAttributes(copy.put(), 1);
  if (SUCCEEDED(hr) && m_spAttributes) hr = m_spAttributes->CopyAllItems(copy.get());
  if (FAILED(hr)) return hr;
  *ppAttributes = copy.detach();
  return S_OK;
}

HRESULT MediaSource::GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes) {
  if (!ppAttributes) return E_POINTER;
  *ppAttributes = nullptr;
  std::lock_guard lock(m_lock);
  ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
  MediaStream* stream = nullptr;
  ORVIK_RETURN_IF_FAILED(_GetMediaStreamById(dwStreamIdentifier, &stream), "_GetMediaStreamById");
  if (!stream->m_spAttributes) return E_UNEXPECTED;
  // Unlike the source attributes, this hands out the stream's own store with an added reference,
  // so what the caller sets in it is seen by the stream.
  stream->m_spAttributes.copy_to(ppAttributes);
  return S_OK;
}

HRESULT MediaSource::SetD3DManager(IUnknown* pManager) {
  auto logger = CameraLog::GetLogger();
  if (!pManager) {
    logger->error("Set D3d Manager called with not valid pointer.");
    return E_FAIL;
  }
  // Taken so that a stream start never reads the two fields half-written.
  std::lock_guard lock(m_lock);
  winrt::com_ptr<IMFDXGIDeviceManager> manager;
  // If this query fails, a manager set earlier stays in place; the failures further down clear it
  // instead.
  ORVIK_RETURN_IF_FAILED(pManager->QueryInterface(IID_PPV_ARGS(manager.put())), "pManager->QueryInterface");
  m_spDxgiManager = manager;
  HANDLE device = nullptr;
  HRESULT hr = m_spDxgiManager->OpenDeviceHandle(&device);
  if (FAILED(hr)) {
    logger->error("Failed to get shared handle from dxgi device manager: {0}", hr);
    m_spDxgiManager = nullptr;
    return E_FAIL;
  }
  winrt::com_ptr<ID3D11Device> d3dDevice;
  winrt::com_ptr<IDXGIDevice> dxgiDevice;
  winrt::com_ptr<IDXGIAdapter> adapter;
  DXGI_ADAPTER_DESC desc{};
  const char* failure = nullptr;
  // Each step needs the interface obtained by the one before, so the chain stops at the first
  // failure, with hr and the message belonging to that step.
  hr = m_spDxgiManager->GetVideoService(device, IID_PPV_ARGS(d3dDevice.put()));
  if (FAILED(hr)) {
    failure = "Failed to query d3d device from dxgi manager: {0}";
  } else if (FAILED(hr = d3dDevice->QueryInterface(IID_PPV_ARGS(dxgiDevice.put())))) {
    failure = "Failed to query dxgi device from d3ddevice: {0}";
  } else if (FAILED(hr = dxgiDevice->GetAdapter(adapter.put()))) {
    failure = "Failed to query dxgi adapter from dxgi device: {0}";
  } else if (FAILED(hr = adapter->GetDesc(&desc))) {
    failure = "Failed to get adapter description: {0}";
  }
  // Closed before the failure check, so that the handle is given back on both paths.
  m_spDxgiManager->CloseDeviceHandle(device);
  if (failure) {
    // The message is chosen at run time, so fmt::runtime is needed in place of a format string
    // checked at compile time.
    logger->error(fmt::runtime(failure), hr);
    m_spDxgiManager = nullptr;
    return E_FAIL;
  }
  // The description array holds 128 characters; ending it at the last one guarantees that the loop
  // below stops inside it.
  desc.Description[127] = L'\0';
  std::string description;
  for (const wchar_t* p = desc.Description; *p; ++p) {
    const auto c = static_cast<std::uint32_t>(*p);
    if (c < 0x80) {
      // ASCII is copied as it is, and larger values are split into UTF-8 bytes for the log: U+00E9
      // becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
      description += static_cast<char>(c);
    } else if (c < 0x800) {
      description += static_cast<char>(0xC0 | (c >> 6));
      description += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      description += static_cast<char>(0xE0 | (c >> 12));
      description += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      description += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Written only after every query has succeeded; a failed call leaves the earlier id in place.
  m_adapterId = desc.DeviceId;
  logger->info("Received d3d mf dxgi manager. Gpu path with zero copy support expected. GPU in use: {0} with Id {1}",
               description, m_adapterId);
  return S_OK;
}

HRESULT MediaSource::GetService(REFGUID, REFIID, LPVOID* ppvObject) {
  std::lock_guard lock(m_lock);
  // The state is checked before the pointer, so after Shutdown even a null output yields
  // MF_E_SHUTDOWN.
  ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  return MF_E_UNSUPPORTED_SERVICE;
}

// No property sets are supported. A request too short to hold a KSPROPERTY header is rejected as
// malformed; others get the code that tells the caller the set does not exist, so it can go on
// without it.
HRESULT MediaSource::KsProperty(PKSPROPERTY, ULONG PropertyLength, LPVOID, ULONG, ULONG*) {
  if (PropertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

// Methods, like the events below, are refused without looking at the arguments, so no length check
// is needed.
HRESULT MediaSource::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) {
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

HRESULT MediaSource::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) {
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

HRESULT MediaSource::SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) {
  if (!pAllocator) return E_POINTER;
  std::lock_guard lock(m_lock);
  HRESULT hr = _CheckShutdownRequiresLock();
  if (FAILED(hr)) return hr;
  winrt::com_ptr<IMFVideoSampleAllocator> allocator;
  hr = pAllocator->QueryInterface(IID_PPV_ARGS(allocator.put()));
  if (FAILED(hr)) return hr;
  MediaStream* stream = nullptr;
  return _GetMediaStreamById(dwOutputStreamID, &stream);
}

// Input and output streams map one to one, so a known output id is returned as the input id; an
// unknown one gives MF_E_NOT_FOUND and leaves both outputs unwritten.
HRESULT MediaSource::GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID,
                                       MFSampleAllocatorUsage* peUsage) {
  std::lock_guard lock(m_lock);
  HRESULT hr = _CheckShutdownRequiresLock();
  if (FAILED(hr)) return hr;
  if (!pdwInputStreamID || !peUsage) return E_POINTER;
  MediaStream* stream = nullptr;
  hr = _GetMediaStreamById(dwOutputStreamID, &stream);
  if (FAILED(hr)) return hr;
  *pdwInputStreamID = dwOutputStreamID;
  *peUsage = MFSampleAllocatorUsage_UsesCustomAllocator;
  return S_OK;
}

}  // namespace orvikCamera::implementation
