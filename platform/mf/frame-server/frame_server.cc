/*
 * Drives a media source and collects its frames with three threads that share one mutex and one
 * condition variable. Load or FromExports supplies the exports that Activate needs, while
 * ForSource takes a ready source. UseDeviceManager and SelectFormat may follow, then Start. The
 * source thread records the events that Start and Stop wait for, the request thread asks for
 * samples at a steady pace, and the stream thread turns samples into frames for the queue or the
 * callback. The outstanding token ties a sample to its request. Shutdown ends the threads in a
 * fixed order, and Unload comes after it.
 */
#include <d3d11.h>
#include "frame_server/frame_server.h"

#include <dlfcn.h>
#include <sys/prctl.h>

#include <cstring>

#include "com/object.h"

namespace orvik::frameserver {
namespace {

// Has no behaviour of its own: a fresh object is made per request and only its pointer is
// compared, in OnSample and RequestLoop.
class RequestToken final : public orvik::com::Implements<RequestToken, IUnknown> {};

}  // namespace

std::unique_ptr<FrameServer> FrameServer::Load(const std::string& library, std::string* error) {
  // RTLD_NOW makes unresolved symbols fail here, where they can be reported, and not at some later
  // call. RTLD_LOCAL keeps the library's symbols out of lookups by others.
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    if (error) *error = dlerror();
    return nullptr;
  }
  auto server = std::unique_ptr<FrameServer>(new FrameServer());
  server->m_module = module;
  server->m_dllGetClassObject =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(module, "DllGetClassObject"));
  server->m_dllCanUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllCanUnloadNow"));
  if (!server->m_dllGetClassObject || !server->m_dllCanUnloadNow) {
    if (error) *error = "the library does not export DllGetClassObject and DllCanUnloadNow";
    dlclose(module);
    server->m_module = nullptr;
    return nullptr;
  }
  return server;
}

std::unique_ptr<FrameServer> FrameServer::FromExports(HRESULT (*dllGetClassObject)(REFCLSID, REFIID, void**),
                                                      HRESULT (*dllCanUnloadNow)()) {
  // m_module stays null on this path, so Unload has nothing to close and returns true at once.
  if (!dllGetClassObject || !dllCanUnloadNow) return nullptr;
  auto server = std::unique_ptr<FrameServer>(new FrameServer());
  server->m_dllGetClassObject = dllGetClassObject;
  server->m_dllCanUnloadNow = dllCanUnloadNow;
  return server;
}

std::unique_ptr<FrameServer> FrameServer::ForSource(IMFMediaSourceEx* source) {
  if (!source) return nullptr;
  auto server = std::unique_ptr<FrameServer>(new FrameServer());
  server->m_source.copy_from(source);
  // Setting m_source makes Activate refuse later. The thread holds its own reference to the source
  // and starts here because Stop and Start depend on the events it records.
  server->m_sourceThread = std::thread([s = server.get(), source = server->m_source] { s->SourceEventLoop(source); });
  return server;
}

FrameServer::~FrameServer() {
  // Joins the threads, since destroying a std::thread that is still joinable would terminate the
  // process.
  Shutdown();
  // The library stays loaded unless Unload was called, as a process keeps a DLL it loaded.
}

HRESULT FrameServer::Activate(const CLSID& clsid) {
  if (m_source || !m_dllGetClassObject) return E_UNEXPECTED;  // one source per harness
  winrt::com_ptr<IClassFactory> factory;
  HRESULT hr = m_dllGetClassObject(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_IMFActivate, m_activate.put_void());
  if (FAILED(hr)) return hr;
  hr = m_activate->ActivateObject(IID_IMFMediaSourceEx, m_source.put_void());
  if (FAILED(hr)) return hr;
  // Must run before Start, which learns of the stream only from events this thread stores.
  m_sourceThread = std::thread([this, source = m_source] { SourceEventLoop(source); });
  return S_OK;
}

namespace {

// Asks the source for a new presentation descriptor on each call and returns the handler of stream
// 0, or null without a source or descriptor. Callers test for null.
winrt::com_ptr<IMFMediaTypeHandler> HandlerOf(IMFMediaSourceEx* source) {
  winrt::com_ptr<IMFPresentationDescriptor> pd;
  if (!source || FAILED(source->CreatePresentationDescriptor(pd.put()))) return nullptr;
  BOOL selected = FALSE;
  winrt::com_ptr<IMFStreamDescriptor> sd;
  if (FAILED(pd->GetStreamDescriptorByIndex(0, &selected, sd.put()))) return nullptr;
  winrt::com_ptr<IMFMediaTypeHandler> handler;
  sd->GetMediaTypeHandler(handler.put());
  return handler;
}

}  // namespace

std::vector<std::pair<UINT32, UINT32>> FrameServer::OfferedSizes() {
  std::vector<std::pair<UINT32, UINT32>> sizes;
  auto handler = HandlerOf(m_source.get());
  DWORD count = 0;
  if (handler) handler->GetMediaTypeCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    winrt::com_ptr<IMFMediaType> type;
    handler->GetMediaTypeByIndex(i, type.put());
    UINT32 w = 0, h = 0;
    MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &w, &h);
    // A type without a frame size still gets an entry, 0 by 0, so position i matches the index
    // SelectFormat takes.
    sizes.emplace_back(w, h);
  }
  return sizes;
}

std::vector<GUID> FrameServer::OfferedSubtypes() {
  std::vector<GUID> subtypes;
  auto handler = HandlerOf(m_source.get());
  DWORD count = 0;
  if (handler) handler->GetMediaTypeCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    winrt::com_ptr<IMFMediaType> type;
    handler->GetMediaTypeByIndex(i, type.put());
    GUID subtype{};
    // As with the sizes, a type lacking a subtype keeps its place in the list, as an all-zero
    // GUID.
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    subtypes.push_back(subtype);
  }
  return subtypes;
}

HRESULT FrameServer::SelectFormat(DWORD index) {
  auto handler = HandlerOf(m_source.get());
  if (!handler) return E_UNEXPECTED;
  winrt::com_ptr<IMFMediaType> type;
  HRESULT hr = handler->GetMediaTypeByIndex(index, type.put());
  if (FAILED(hr)) return hr;
  // Start reads the current type from another descriptor it requests itself, so the choice takes
  // effect only if the source keeps it across descriptors.
  return handler->SetCurrentMediaType(type.get());
}

// Blocks in GetEvent until an event arrives or the source is shut down. Events are only appended
// until Shutdown clears them, which lets Start and Stop remember a position in the list.
void FrameServer::SourceEventLoop(winrt::com_ptr<IMFMediaSourceEx> source) {
  for (;;) {
    winrt::com_ptr<IMFMediaEvent> event;
    if (FAILED(source->GetEvent(0, event.put()))) return;  // shut down
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    PROPVARIANT value;
    PropVariantInit(&value);
    event->GetValue(&value);
    winrt::com_ptr<IUnknown> unknown;
    // copy_from adds a reference, so the object outlives the PropVariantClear that drops the
    // variant's own.
    if (value.vt == VT_UNKNOWN) unknown.copy_from(value.punkVal);
    PropVariantClear(&value);
    {
      std::lock_guard lock(m_mutex);
      m_sourceEvents.emplace_back(type, std::move(unknown));
    }
    m_changed.notify_all();
  }
}

HRESULT FrameServer::UseDeviceManager() {
  if (!m_source) return E_UNEXPECTED;
  winrt::com_ptr<ID3D11Device> device;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_VIDEO_SUPPORT, nullptr,
                                 0, D3D11_SDK_VERSION, device.put(), nullptr, nullptr);
  if (FAILED(hr)) return hr;
  UINT token = 0;
  winrt::com_ptr<IMFDXGIDeviceManager> manager;
  hr = MFCreateDXGIDeviceManager(&token, manager.put());
  // The manager accepts a device only with the token it issued when it was created.
  if (SUCCEEDED(hr)) hr = manager->ResetDevice(device.get(), token);
  if (SUCCEEDED(hr)) hr = m_source->SetD3DManager(manager.get());
  if (FAILED(hr)) return hr;
  // Kept only after the source has accepted the manager, so a failed call leaves both members as
  // they were.
  m_device = device.as<IUnknown>();
  m_deviceManager = manager;
  return S_OK;
}

HRESULT FrameServer::Start(std::chrono::milliseconds timeout) {
  if (!m_source) return E_UNEXPECTED;
  winrt::com_ptr<IMFPresentationDescriptor> pd;
  HRESULT hr = m_source->CreatePresentationDescriptor(pd.put());
  if (FAILED(hr)) return hr;
  hr = pd->SelectStream(0);
  if (FAILED(hr)) return hr;
  {
    BOOL selected = FALSE;
    winrt::com_ptr<IMFStreamDescriptor> sd;
    pd->GetStreamDescriptorByIndex(0, &selected, sd.put());
    winrt::com_ptr<IMFMediaTypeHandler> handler;
    sd->GetMediaTypeHandler(handler.put());
    winrt::com_ptr<IMFMediaType> type;
    if (SUCCEEDED(handler->GetCurrentMediaType(type.put()))) {
      UINT32 num = 30, den = 1;
      if (SUCCEEDED(MFGetAttributeRatio(type.get(), MF_MT_FRAME_RATE, &num, &den)) && den != 0 && num != 0)
        m_rate = num / den;
      std::lock_guard lock(m_mutex);
      MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &m_width, &m_height);
      type->GetGUID(MF_MT_SUBTYPE, &m_subtype);
    }
  }
  size_t seen;
  {
    std::lock_guard lock(m_mutex);
    // Taken before the source starts, so events from this start count and older ones do not. With
    // 5 events already stored, the searches below begin at index 5.
    seen = m_sourceEvents.size();
  }
  PROPVARIANT start;
  PropVariantInit(&start);
  // GUID_NULL with an empty variant means start from the current position.
  hr = m_source->Start(pd.get(), &GUID_NULL, &start);
  if (FAILED(hr)) return hr;

  winrt::com_ptr<IUnknown> streamUnknown;
  {
    std::unique_lock lock(m_mutex);
    const bool started = m_changed.wait_for(lock, timeout, [&] {
      for (size_t i = seen; i < m_sourceEvents.size(); ++i)
        if (m_sourceEvents[i].first == MESourceStarted) return true;
      return false;
    });
    if (!started) return MF_E_INVALIDREQUEST;
    // Looks just once, after MESourceStarted, so the source has to announce its stream before that
    // event. If several were announced, the last one wins.
    for (size_t i = seen; i < m_sourceEvents.size(); ++i)
      if (m_sourceEvents[i].first == MENewStream || m_sourceEvents[i].first == MEUpdatedStream)
        streamUnknown = m_sourceEvents[i].second;
  }
  if (!streamUnknown) return E_UNEXPECTED;
  winrt::com_ptr<IMFMediaStream2> stream = streamUnknown.try_as<IMFMediaStream2>();
  if (!stream) return E_NOINTERFACE;
  // On a restart with the same stream this block is skipped, because Stop leaves both threads
  // running and only turns requests off.
  if (stream != m_stream) {
    if (m_stream) return E_UNEXPECTED;  // the source has one stream
    StopThreads();
    m_stream = stream;
    {
      std::lock_guard lock(m_mutex);
      // StopThreads has just set m_quit, and RequestLoop would leave at once if it were still
      // true.
      m_quit = false;
    }
    m_streamThread = std::thread([this, stream] { StreamEventLoop(stream); });
    m_requestThread = std::thread([this] { RequestLoop(); });
  }
  std::lock_guard lock(m_mutex);
  // A token left from before a restart would hold back the first request until it went stale.
  m_outstandingToken = nullptr;
  m_requesting = true;
  m_changed.notify_all();
  return S_OK;
}

void FrameServer::StreamEventLoop(winrt::com_ptr<IMFMediaStream2> stream) {
  for (;;) {
    winrt::com_ptr<IMFMediaEvent> event;
    if (FAILED(stream->GetEvent(0, event.put()))) return;  // shut down
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    {
      std::lock_guard lock(m_mutex);
      m_streamEvents.push_back(type);
    }
    if (type == MEMediaSample) {
      PROPVARIANT value;
      PropVariantInit(&value);
      event->GetValue(&value);
      winrt::com_ptr<IMFSample> sample;
      // QueryInterface gives the sample its own reference, so the variant and then the event can
      // be released first. While OnSample runs, `sample` is the one reference this loop still
      // holds.
      if (value.vt == VT_UNKNOWN && value.punkVal)
        value.punkVal->QueryInterface(IID_IMFSample, sample.put_void());
      PropVariantClear(&value);
      event = nullptr;
      if (sample) OnSample(sample.get());
    }
    m_changed.notify_all();
  }
}

// Copies the first buffer's bytes so the frame does not depend on the sample afterwards. If the
// buffer can't be had or locked, the frame is still delivered, with empty data.
void FrameServer::OnSample(IMFSample* sample) {
  Frame frame;
  frame.received = MFGetSystemTime();
  sample->GetSampleTime(&frame.sampleTime);
  sample->GetSampleDuration(&frame.duration);
  winrt::com_ptr<IUnknown> token;
  sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, token.put_void());
  winrt::com_ptr<IMFMediaBuffer> buffer;
  if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.put()))) {
    BYTE* data = nullptr;
    DWORD max = 0, current = 0;
    if (SUCCEEDED(buffer->Lock(&data, &max, &current))) {
      frame.data.assign(data, data + current);
      buffer->Unlock();
    }
  }
  std::function<void(const Frame&)> callback;
  {
    std::lock_guard lock(m_mutex);
    frame.width = m_width;
    frame.height = m_height;
    frame.subtype = m_subtype;
    frame.tokenMatched = token && token == m_outstandingToken;
    // A match frees RequestLoop to ask again at its next tick. A sample with another token, or
    // none, is delivered too but leaves the request outstanding.
    if (frame.tokenMatched) m_outstandingToken = nullptr;
    frame.index = m_delivered++;
    callback = m_callback;
    // The frame is moved only when no callback is set, since the call below still needs its
    // contents.
    if (!callback) m_frames.push_back(std::move(frame));
  }
  // Runs on a copy and without the lock, so the callback may call methods that take m_mutex, such
  // as SetFrameCallback. It must not call Shutdown, which joins this very thread.
  if (callback) callback(frame);
  m_changed.notify_all();
}

void FrameServer::RequestLoop() {
  // Sets this thread's timer slack to 1 ns, so the timed waits below end closer to their deadline.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // At 30 frames a second this is 33'333'333 ns. The lower bound of 1 prevents a division by zero.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / std::max<UINT32>(m_rate, 1));
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(m_mutex);
  while (!m_quit) {
    // The predicate looks at m_quit alone, so notifications for frames and events don't cut the
    // wait short.
    m_changed.wait_until(lock, next, [&] { return m_quit; });
    if (m_quit) break;
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // Deadlines advance from the previous one, so small delays don't add up. After a long delay
    // the schedule restarts instead of catching up in a burst: with a 33 ms period, a deadline of
    // 100 and a wake-up at 150, next would be 133 and becomes 183.
    if (next < now) next = now + period;
    // One request at a time; a request that got nothing for two seconds is renewed.
    const bool stale = m_outstandingToken && MFGetSystemTime() - m_requestedAt > 20'000'000;
    // MFGetSystemTime counts in 100 ns units, so 20'000'000 is the two seconds.
    if (!m_requesting || (m_outstandingToken && !stale)) continue;
    winrt::com_ptr<IUnknown> token(orvik::com::MakeObject<RequestToken>(), winrt::take_ownership_from_abi);
    // Stored before RequestSample, because the sample may reach OnSample on the stream thread
    // before that call returns.
    m_outstandingToken = token;
    m_requestedAt = MFGetSystemTime();
    winrt::com_ptr<IMFMediaStream2> stream = m_stream;
    // Released during the call so that the other threads can record events and frames meanwhile.
    lock.unlock();
    const HRESULT hr = stream->RequestSample(token.get());
    lock.lock();
    // Start, Stop or OnSample may have changed the token while the lock was free, so only this
    // request's own token is cleared. The next tick then tries again.
    if (FAILED(hr) && m_outstandingToken == token) m_outstandingToken = nullptr;
  }
}

// Takes frames oldest first. A null `frame` discards one, and on a time-out `*frame` is left
// untouched. Frames given to a callback never show up here.
bool FrameServer::WaitFrame(Frame* frame, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  if (!m_changed.wait_for(lock, timeout, [&] { return !m_frames.empty(); })) return false;
  if (frame) *frame = std::move(m_frames.front());
  m_frames.pop_front();
  return true;
}

// An empty function brings queueing back. A call already in progress uses the copy OnSample took
// and can outlast this method.
void FrameServer::SetFrameCallback(std::function<void(const Frame&)> callback) {
  std::lock_guard lock(m_mutex);
  m_callback = std::move(callback);
}

void FrameServer::ClearFrames() {
  std::lock_guard lock(m_mutex);
  m_frames.clear();
}

HRESULT FrameServer::Stop(std::chrono::milliseconds timeout) {
  if (!m_source) return E_UNEXPECTED;
  size_t seen;
  {
    std::lock_guard lock(m_mutex);
    // Requests end before the source is told to stop, and forgetting the token means a late sample
    // can't count as matched.
    m_requesting = false;
    m_outstandingToken = nullptr;
    seen = m_sourceEvents.size();
  }
  const HRESULT hr = m_source->Stop();
  if (FAILED(hr)) return hr;
  std::unique_lock lock(m_mutex);
  const bool stopped = m_changed.wait_for(lock, timeout, [&] {
    for (size_t i = seen; i < m_sourceEvents.size(); ++i)
      if (m_sourceEvents[i].first == MESourceStopped) return true;
    return false;
  });
  return stopped ? S_OK : HRESULT_FROM_WIN32(WAIT_TIMEOUT);
}

// Ends only the request thread. The stream thread sits in GetEvent until the source shuts down, so
// Shutdown joins it. Call this without m_mutex, which the request thread needs in order to leave.
void FrameServer::StopThreads() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_requesting = false;
  }
  m_changed.notify_all();
  if (m_requestThread.joinable()) m_requestThread.join();
}

// The order matters: requests end first so none reaches a source that is shut down, then the
// source's shutdown makes GetEvent fail, and only then can the event threads be joined. The lock
// comes after the joins because those threads take it too. A second call finds nothing left to
// stop.
HRESULT FrameServer::Shutdown() {
  StopThreads();
  if (m_source) m_source->Shutdown();  // releases the event loops
  if (m_sourceThread.joinable()) m_sourceThread.join();
  if (m_streamThread.joinable()) m_streamThread.join();
  std::lock_guard lock(m_mutex);
  m_frames.clear();
  m_sourceEvents.clear();
  m_outstandingToken = nullptr;
  m_stream = nullptr;
  m_source = nullptr;
  m_activate = nullptr;
  m_deviceManager = nullptr;
  m_device = nullptr;
  return S_OK;
}

HRESULT FrameServer::CanUnloadNow() { return m_dllCanUnloadNow ? m_dllCanUnloadNow() : S_OK; }

bool FrameServer::Unload() {
  if (!m_module) return true;
  // Anything but S_OK, such as S_FALSE for live objects, keeps the library loaded and the exports
  // usable.
  if (CanUnloadNow() != S_OK) return false;
  dlclose(m_module);
  m_module = nullptr;
  // Both pointers lead into the library just closed. Once they are null, Activate returns
  // E_UNEXPECTED and CanUnloadNow returns S_OK.
  m_dllGetClassObject = nullptr;
  m_dllCanUnloadNow = nullptr;
  return true;
}

// Returns a copy, as the source thread may append at any moment. Shutdown empties this list but
// not the one behind StreamEvents.
std::vector<MediaEventType> FrameServer::SourceEvents() {
  std::lock_guard lock(m_mutex);
  std::vector<MediaEventType> events;
  for (auto& e : m_sourceEvents) events.push_back(e.first);
  return events;
}

std::vector<MediaEventType> FrameServer::StreamEvents() {
  std::lock_guard lock(m_mutex);
  return m_streamEvents;
}

}  // namespace orvik::frameserver
