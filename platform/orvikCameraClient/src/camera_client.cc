/*
 * Moves NV12 frames from the application to one camera process at a time through a small pool of
 * shared buffers. A ProcId message names the camera, the first SendFrame after it requests a pool,
 * and the allocation replies are collected until PoolAllocated lets AdoptPoolLocked open them.
 * From then on SendFrame fills a free buffer and marks it held, and FrameReleased frees it again.
 * Camera, buffers and pending pool share m_mutex, which methods ending in Locked expect to be
 * held; the session state has its own mutex. Stream events are passed on from the status channel
 * after that mutex is released.
 */
#include "orvikCameraClient/camera_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <windows.h>

#include "camera_log.h"
#include "dx_manager.h"
#include "client_channel.h"

namespace orvikCamera::implementation {
namespace {

// Steady time does not jump when the wall clock is set, so differences between two readings are
// usable for the pool retry and the session length.
std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<spdlog::logger> MakeClientLogger() {
  auto logger = std::make_shared<spdlog::logger>("orvikCameraClient", CameraLog::MakeDebugOutputSink());
  logger->set_level(spdlog::level::info);
  logger->set_pattern(CameraLog::kPattern);
  return logger;
}

// Chroma holds one two-byte UV pair per two pixels, so an odd width is rounded up: 1279 pixels
// need 640 pairs, or 1280 bytes, the same as a width of 1280.
std::uint32_t ChromaRowBytes(std::uint32_t width) { return (width + 1) / 2 * 2; }

}  // namespace

std::shared_ptr<CameraClient> CameraClient::Create(Events events, std::shared_ptr<spdlog::logger> logger,
                                                   std::string allocationEndpoint) {
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<CameraClient>(new CameraClient(std::move(events), std::move(logger), allocationEndpoint));
}

CameraClient::CameraClient(Events events, std::shared_ptr<spdlog::logger> logger,
                           const std::string& allocationEndpoint)
    : m_events(std::move(events)), m_logger(logger ? std::move(logger) : MakeClientLogger()) {
  ClientChannel::Hooks frameHooks;
  frameHooks.message = [this](ClientChannel&, const CameraMessage& m) { OnFrameMessage(m); };
  // The handler gets the channel as an argument, so it does not depend on m_frameChannel being
  // assigned already.
  frameHooks.disconnected = [this](ClientChannel& channel) { OnFrameChannelDisconnected(channel); };
  ClientChannel::Hooks statusHooks;
  statusHooks.message = [this](ClientChannel&, const CameraMessage& m) { OnStatusMessage(m); };
  statusHooks.disconnected = [this](ClientChannel&) { OnStatusChannelDisconnected(); };
  ClientChannel::Hooks allocationHooks;
  allocationHooks.message = [this](ClientChannel&, const CameraMessage& m) { OnAllocationMessage(m); };
  m_frameChannel = ClientChannel::Create(kFrameEndpoint, CommunicationManagerBase::kRoleBind, m_logger, frameHooks);
  m_statusChannel =
      ClientChannel::Create(kStatusEndpoint, CommunicationManagerBase::kRoleBind, m_logger, statusHooks);
  m_allocationChannel =
      ClientChannel::Create(allocationEndpoint, CommunicationManagerBase::kRoleConnect, m_logger, allocationHooks);
}

CameraClient::~CameraClient() { Shutdown(); }

// Channels are disposed before m_mutex is taken, so a handler that is waiting for the mutex can
// still finish. A second call finds the channels disposed and the buffers gone, which is why the
// destructor may repeat it.
void CameraClient::Shutdown() {
  // The channels' threads end before the buffers and callbacks they use.
  for (auto* channel : {&m_frameChannel, &m_statusChannel, &m_allocationChannel}) {
    if (*channel && !(*channel)->IsDisposed()) (*channel)->Dispose();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  ForgetCameraLocked();
}

bool CameraClient::IsFrameChannelConnected() const { return m_frameChannel && m_frameChannel->IsConnected(); }

std::uint32_t CameraClient::GetCameraProcessId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cameraPid;
}

// Counts retired buffers that the camera still holds as well, so during a change of pool the
// figure can exceed kMaxBuffers. Replies of a pending pool are not counted until it is adopted.
int CameraClient::GetBufferCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_buffers.size());
}

int CameraClient::GetHeldBufferCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(std::count_if(m_buffers.begin(), m_buffers.end(), [](const auto& b) { return b.second.held; }));
}

// Called from SendFrame when no buffer suits the frame, so a retry depends on frames continuing to
// arrive. With kPoolRetryMs at 1000, a request made 400 ms ago is left to finish, whatever size it
// was for; one made 1000 ms ago is dropped and replaced.
void CameraClient::RequestPoolLocked(std::uint32_t width, std::uint32_t height) {
  const std::int64_t now = SteadyMilliseconds();
  if (m_pending && now - m_pending->requestedAt < kPoolRetryMs) return;
  // A request that timed out may have brought some of its replies already, and their handles must
  // be closed before the record is replaced.
  ClosePendingLocked();
  m_pending = std::make_unique<PendingPool>();
  m_pending->memory = m_cameraCpuPath;
  // Memory pools take any frame up to their size; textures have the frame's (even) size.
  m_pending->width = m_cameraCpuPath ? std::max(width, kMinPoolWidth) : width & ~1u;
  // On the CPU path a 1280x720 frame asks for 1920x1080 and a 2560x1440 frame for its own size. On
  // the texture path 1279x721 becomes 1278x720.
  m_pending->height = m_cameraCpuPath ? std::max(height, kMinPoolHeight) : height & ~1u;
  m_pending->requestedAt = now;
  CameraMessage request = MakeCameraMessage(AllocatePool);
  request.value1 = kMaxBuffers;
  request.value2 = static_cast<std::int32_t>(GetCurrentProcessId());
  // Each reply carries two handles to one buffer: handle1 is valid in this process, handle2 in the
  // camera's, which is why both process ids are sent.
  request.value3 = static_cast<std::int32_t>(m_cameraPid);
  request.value4 = static_cast<std::int32_t>(m_pending->width);
  request.value5 = static_cast<std::int32_t>(m_pending->height);
  request.value6 = static_cast<std::int32_t>(m_adapterId);
  request.flag1 = 1;
  request.flag2 = m_cameraCpuPath ? 1 : 0;
  ++m_poolRequests;
  m_allocationChannel->Send(request);
}

bool CameraClient::AdoptPoolLocked(PendingPool& pool, std::string* error) {
  // Buffers gather here first and enter m_buffers after the last one has opened, so SendFrame does
  // not see part of a pool.
  std::vector<Buffer> opened;
  auto closeOpened = [&] {
    for (Buffer& b : opened) CloseBufferLocked(b);
  };
  std::shared_ptr<DirectX::DXManager> dx;
  if (!pool.memory) {
    // The device is kept for later pools and created again after a ProcId names another adapter,
    // which resets m_dx.
    dx = std::static_pointer_cast<DirectX::DXManager>(m_dx);
    if (!dx) {
      dx = std::make_shared<DirectX::DXManager>();
      const HRESULT hr = dx->InitializeOnAdapter(m_adapterId);
      if (FAILED(hr)) {
        *error = fmt::format("No Direct3D device for texture pools on adapter {}: {}", m_adapterId, hr);
        return false;
      }
      m_dx = dx;
    }
  }
  const std::uint64_t size = Nv12FrameBytes(pool.width, pool.height);
  for (const CameraMessage& reply : pool.replies) {
    Buffer buffer;
    // Numbering runs on across pools instead of restarting, so a late FrameReleased for an old
    // buffer does not match a buffer of a newer pool.
    buffer.index = m_nextIndex++;
    buffer.appHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(reply.handle1));
    buffer.cameraHandle = reply.handle2;
    buffer.width = pool.width;
    buffer.height = pool.height;
    buffer.size = size;
    if (pool.memory) {
      // The whole frame size is mapped at once, so a section smaller than the pool's size makes
      // the mapping fail and the pool is refused.
      buffer.view = static_cast<std::uint8_t*>(MapViewOfFile(buffer.appHandle, FILE_MAP_WRITE, 0, 0, size));
      if (!buffer.view) {
        *error = fmt::format("Failed to map pool buffer {}. Error: {}", buffer.index, GetLastError());
        // This buffer is not in the opened list yet, so it is closed separately from those before
        // it.
        CloseBufferLocked(buffer);
        closeOpened();
        return false;
      }
    } else {
      // OpenSharedResource1, which opens a texture from an NT handle, belongs to ID3D11Device1, so
      // that interface is queried first.
      winrt::com_ptr<ID3D11Device1> device;
      winrt::com_ptr<ID3D11Texture2D> texture;
      HRESULT hr = dx->device->QueryInterface(IID_PPV_ARGS(device.put()));
      if (SUCCEEDED(hr)) hr = device->OpenSharedResource1(buffer.appHandle, IID_PPV_ARGS(texture.put()));
      D3D11_TEXTURE2D_DESC desc{};
      if (SUCCEEDED(hr)) texture->GetDesc(&desc);
      // A texture that opens but differs in size or format is refused too, since CopyResource
      // needs both textures to match.
      if (FAILED(hr) || desc.Width != pool.width || desc.Height != pool.height || desc.Format != DXGI_FORMAT_NV12) {
        *error = fmt::format("Failed to open pool texture {}: {}", buffer.index, hr);
        CloseBufferLocked(buffer);
        closeOpened();
        return false;
      }
      // The reference moves from the com_ptr to a shared_ptr whose deleter releases it, which lets
      // the class hold it as void without Direct3D types in its header.
      buffer.texture = std::shared_ptr<void>(texture.detach(), [](void* t) { static_cast<ID3D11Texture2D*>(t)->Release(); });
    }
    // Buffer has no destructor, so copies share the raw view and handles without closing them;
    // whoever drops the last copy has to go through CloseBufferLocked.
    opened.push_back(buffer);
  }
  for (Buffer& b : opened) m_buffers[b.index] = b;
  return true;
}

bool CameraClient::WriteLocked(Buffer& buffer, const Nv12Frame& frame, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t chromaRow = ChromaRowBytes(width);
  if (buffer.view) {
    // Rows are packed by the frame's width, not the pool's. A 1280x720 frame in a 1920x1080 buffer
    // has its chroma at byte 921600 (1280 * 720), and the strides sent with the buffer tell the
    // camera so.
    std::uint8_t* dst = buffer.view;
    for (std::uint32_t row = 0; row < height; ++row, dst += width)
      std::memcpy(dst, frame.y + static_cast<std::size_t>(row) * frame.yStride, width);
    // An odd height still needs a chroma row for its last luma row: 721 rows give 361.
    const std::uint32_t chromaRows = (height + 1) / 2;
    for (std::uint32_t row = 0; row < chromaRows; ++row, dst += chromaRow)
      std::memcpy(dst, frame.uv + static_cast<std::size_t>(row) * frame.uvStride, chromaRow);
    return true;
  }
  auto dx = std::static_pointer_cast<DirectX::DXManager>(m_dx);
  auto* texture = static_cast<ID3D11Texture2D*>(buffer.texture.get());
  if (!dx || !texture) return false;
  // The staging texture is reused while the size stays the same. It is dropped before a new one is
  // made, so a failed creation leaves none behind with a stale size.
  if (!m_staging || m_stagingWidth != width || m_stagingHeight != height) {
    m_staging = nullptr;
    winrt::com_ptr<ID3D11Texture2D> staging;
    if (FAILED(dx->CreateTexture(width, height, D3D11_CPU_ACCESS_WRITE, DXGI_FORMAT_NV12, 0, D3D11_USAGE_STAGING,
                                 dx->device.get(), staging.put())))
      return false;
    m_staging = std::shared_ptr<void>(staging.detach(), [](void* t) { static_cast<ID3D11Texture2D*>(t)->Release(); });
    m_stagingWidth = width;
    m_stagingHeight = height;
  }
  auto* staging = static_cast<ID3D11Texture2D*>(m_staging.get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(dx->context->Map(staging, 0, D3D11_MAP_WRITE, 0, &mapped))) return false;
  auto* dst = static_cast<std::uint8_t*>(mapped.pData);
  // The driver chooses RowPitch and may make it larger than the width, so the rows are copied one
  // at a time.
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(dst + static_cast<std::size_t>(row) * mapped.RowPitch, frame.y + static_cast<std::size_t>(row) * frame.yStride, width);
  // In a mapped NV12 texture the chroma plane follows the luma rows at the same pitch; with a
  // pitch of 2048 and 720 rows it starts at byte 1474560.
  dst += static_cast<std::size_t>(height) * mapped.RowPitch;
  for (std::uint32_t row = 0; row < height / 2; ++row)
    std::memcpy(dst + static_cast<std::size_t>(row) * mapped.RowPitch, frame.uv + static_cast<std::size_t>(row) * frame.uvStride, width);
  dx->context->Unmap(staging, 0);
  // The camera reads the texture under key 0 too; a camera that keeps it longer skips this frame.
  winrt::com_ptr<IDXGIKeyedMutex> mutex;
  // A timeout comes back as a success code other than S_OK, so FAILED would miss it. The wait of
  // up to 100 ms happens with m_mutex held, and on failure the buffer stays free for a later
  // frame.
  if (FAILED(texture->QueryInterface(IID_PPV_ARGS(mutex.put()))) || mutex->AcquireSync(0, 100) != S_OK) return false;
  dx->context->CopyResource(texture, staging);
  mutex->ReleaseSync(0);
  return true;
}

// The handle value has meaning in the camera's process, so CloseHandle would act on the wrong
// table here; DUPLICATE_CLOSE_SOURCE closes it over there. Without an opened camera process this
// does nothing.
void CameraClient::CloseCameraHandleLocked(std::uint64_t handle) {
  if (!m_cameraProcess || handle == 0) return;
  DuplicateHandle(m_cameraProcess, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)), GetCurrentProcess(),
                  nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
}

void CameraClient::ForgetCameraLocked() {
  // Must come before m_cameraProcess is closed, because closing the buffers and pending replies
  // uses it to reach the camera's handles.
  CloseAllBuffersLocked();
  if (m_cameraProcess) CloseHandle(m_cameraProcess);
  m_cameraProcess = nullptr;
  m_cameraPid = 0;
}

void CameraClient::CloseBufferLocked(Buffer& buffer) {
  // The camera closes the handles it took; one it never took (a FrameBuffer still on its way when
  // it went, or never sent) would keep the buffer alive in its process.
  CloseCameraHandleLocked(buffer.cameraHandle);
  buffer.cameraHandle = 0;
  if (buffer.view) UnmapViewOfFile(buffer.view);
  buffer.texture.reset();
  if (buffer.appHandle) CloseHandle(buffer.appHandle);
  // Cleared members make a second call on the same buffer harmless.
  buffer.view = nullptr;
  buffer.appHandle = nullptr;
}

void CameraClient::CloseAllBuffersLocked() {
  for (auto& entry : m_buffers) CloseBufferLocked(entry.second);
  m_buffers.clear();
  ClosePendingLocked();
}

void CameraClient::ClosePendingLocked() {
  if (!m_pending) return;
  // Handles of a pool that never completed are ours all the same.
  for (const CameraMessage& reply : m_pending->replies) {
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(reply.handle1)));
    CloseCameraHandleLocked(reply.handle2);
  }
  m_pending.reset();
}

// Returns true once a frame is written and queued for the camera. Otherwise the frame is dropped
// rather than kept, and the caller simply goes on with its next one.
bool CameraClient::SendFrame(const Nv12Frame& frame) {
  if (frame.y == nullptr || frame.uv == nullptr || frame.width <= 0 || frame.height <= 0) return false;
  std::uint32_t width = static_cast<std::uint32_t>(frame.width);
  std::uint32_t height = static_cast<std::uint32_t>(frame.height);
  const std::uint32_t chromaRow = ChromaRowBytes(width);
  if (frame.yStride < frame.width || static_cast<std::uint32_t>(frame.uvStride) < chromaRow) return false;

  std::string error;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cameraPid == 0) return false;
    if (!m_cameraCpuPath) {
      // NV12 textures have even sizes: an odd last row or column is left out.
      width &= ~1u;
      height &= ~1u;
      if (width == 0 || height == 0) return false;
    }
    auto fits = [&](const Buffer& b) {
      return m_cameraCpuPath ? (b.width >= width && b.height >= height) : (b.width == width && b.height == height);
    };
    // Buffers of a pool that does not take this frame go: at once when free, on release when held.
    bool usable = false;
    // Retirement is permanent. When a 2560x1440 frame meets a 1920x1080 memory pool, its free
    // buffers are closed now and the held ones stay in the map until FrameReleased removes them.
    for (auto it = m_buffers.begin(); it != m_buffers.end();) {
      Buffer& b = it->second;
      if (!fits(b)) b.retired = true;
      if (b.retired && !b.held) {
        CloseBufferLocked(b);
        it = m_buffers.erase(it);
      } else {
        // A held buffer of the right size counts as usable too, so a busy pool makes the frame be
        // dropped below instead of causing another pool request.
        usable = usable || !b.retired;
        ++it;
      }
    }
    if (!usable) {
      RequestPoolLocked(width, height);
      return false;
    }
    Buffer* chosen = nullptr;
    for (auto& entry : m_buffers) {
      if (!entry.second.held && !entry.second.retired) {
        chosen = &entry.second;
        break;
      }
    }
    if (chosen == nullptr) return false;
    if (WriteLocked(*chosen, frame, width, height)) {
      // Set before the message is queued and under the same lock, so the FrameReleased that
      // answers it finds the buffer held.
      chosen->held = true;
      chosen->announced = true;
      FrameBufferDesc desc;
      desc.width = static_cast<std::int32_t>(width);
      desc.height = static_cast<std::int32_t>(height);
      // This is the size of the whole buffer, which on the CPU path can be more than the frame
      // fills.
      desc.byteCount = static_cast<std::uint32_t>(chosen->size);
      desc.lumaStride = static_cast<std::int32_t>(width);
      desc.chromaStride = static_cast<std::int32_t>(chromaRow);
      desc.nv12 = true;
      desc.handle = chosen->cameraHandle;
      desc.bufferIndex = chosen->index;
      // Queued under the lock, so that a disconnection clears it together with the buffers.
      m_frameChannel->Send(MakeFrameBufferMessage(desc));
      return true;
    }
    error = fmt::format("Failed to write a frame into pool buffer {}.", chosen->index);
  }
  if (!error.empty()) m_logger->error(error);
  return false;
}

int CameraClient::GetPoolRequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_poolRequests;
}

void CameraClient::OnFrameMessage(const CameraMessage& message) {
  std::string warning;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (message.type) {
      case ProcId: {
        // Process ids have 32 bits, so a larger value would be cut to another id, and 0 stands for
        // no camera in m_cameraPid.
        if (message.handle1 == 0 || message.handle1 > 0xFFFFFFFFull) {
          warning = fmt::format("Refused ProcId with process id {}.", message.handle1);
          break;
        }
        // A new camera: buffers made for another one are of no use to it.
        ForgetCameraLocked();
        m_cameraPid = static_cast<std::uint32_t>(message.handle1);
        // Opened after ForgetCameraLocked, which still needed the previous camera's process. If
        // this fails the pointer is null and handles in the camera are left alone.
        m_cameraProcess = OpenProcess(PROCESS_DUP_HANDLE, FALSE, m_cameraPid);
        m_cameraCpuPath = message.flag1 != 0;
        const auto adapter = static_cast<std::uint32_t>(message.value1);
        if (adapter != m_adapterId) m_dx.reset();
        m_adapterId = adapter;
        // The staging texture belongs to the device that made it and cannot be used with another,
        // so it goes whenever a camera announces itself.
        m_staging.reset();
        break;
      }
      case FrameReleased: {
        auto it = m_buffers.find(message.bufferIndex);
        // A repeated release, or one for a buffer already closed, is refused here and changes
        // nothing.
        if (it == m_buffers.end() || !it->second.held) {
          warning = fmt::format("Refused FrameReleased for buffer {}, which the camera does not hold.",
                                message.bufferIndex);
          break;
        }
        it->second.held = false;
        if (it->second.retired) {
          CloseBufferLocked(it->second);
          m_buffers.erase(it);
        }
        break;
      }
      default:
        warning = fmt::format("Ignored camera message of type {} on the frame channel.", message.type);
    }
  }
  // Logged after the lock is released, so a slow sink does not hold up SendFrame.
  if (!warning.empty()) m_logger->warn(warning);
}

void CameraClient::OnFrameChannelDisconnected(ClientChannel& channel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The camera closes the handles it received; ours go with the buffers.
  ForgetCameraLocked();
  m_cameraCpuPath = false;
  // SendFrame queues under the same mutex, so no message naming a buffer closed above stays in the
  // queue for the next camera.
  channel.ClearQueues();
}

void CameraClient::OnStatusMessage(const CameraMessage& message) {
  switch (message.type) {
    case StreamConnected: {
      std::string sessionId(MessageField(message.sessionId));
      // A malformed id is replaced by an empty one; the session still starts and is reported.
      if (sessionId.size() != kSessionIdLength || sessionId.front() != '{' || sessionId.back() != '}') sessionId.clear();
      {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_sessionId = sessionId;
        m_sessionActive = true;
        m_sessionStart = SteadyMilliseconds();
      }
      // Called with m_sessionMutex released, so the callback may take its time or call back into
      // the client.
      if (m_events.streamConnected) m_events.streamConnected(sessionId);
      break;
    }
    case StreamActive: {
      // The values are signed in the message and unsigned in the event, where -1 would turn into
      // 4294967295.
      if (message.value1 <= 0 || message.value2 <= 0 || message.value3 <= 0) {
        m_logger->warn(fmt::format("Refused StreamActive of {}x{} at {} frames per second.", message.value1,
                                   message.value2, message.value3));
        break;
      }
      if (m_events.streamActive)
        m_events.streamActive(static_cast<std::uint32_t>(message.value1), static_cast<std::uint32_t>(message.value2),
                              static_cast<std::uint32_t>(message.value3));
      break;
    }
    case StreamDisposed: {
      std::string sessionId(MessageField(message.sessionId));
      if (sessionId.size() != kSessionIdLength) sessionId.clear();
      {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        // Marks the end as reported, so a later drop of the channel does not announce the same
        // session again.
        m_sessionActive = false;
      }
      if (m_events.streamDisposed)
        m_events.streamDisposed(sessionId, message.value1 > 0 ? static_cast<std::uint32_t>(message.value1) : 0u);
      break;
    }
    case LogLine: {
      // One record stays one line: control characters from the other process are not passed on.
      std::string text(MessageField(message.text));
      for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
      if (m_events.logLine) m_events.logLine(text);
      break;
    }
    default:
      m_logger->warn(fmt::format("Ignored camera message of type {} on the status channel.", message.type));
  }
}

void CameraClient::OnStatusChannelDisconnected() {
  std::string sessionId;
  std::uint32_t duration = 0;
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    // Without an active session there is nothing to end, so a drop after StreamDisposed, or before
    // any StreamConnected, raises no event.
    if (!m_sessionActive) return;
    // The camera went away without StreamDisposed: its session ends here.
    m_sessionActive = false;
    sessionId = m_sessionId;
    duration = static_cast<std::uint32_t>(std::max<std::int64_t>(0, SteadyMilliseconds() - m_sessionStart));
  }
  if (m_events.streamLost) {
    m_events.streamLost(sessionId, duration);
  } else if (m_events.streamDisposed) {
    m_events.streamDisposed(sessionId, duration);
  }
}

// A pool arrives as kMaxBuffers FrameBuffer messages followed by PoolAllocated. The replies just
// pile up in m_pending; nothing is opened until that last message.
void CameraClient::OnAllocationMessage(const CameraMessage& message) {
  std::string warning;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (message.type == FrameBuffer) {
      // A reply beyond the fourth, or one lacking either handle, is turned away here, and
      // whichever handle it does carry is closed.
      if (!m_pending || m_pending->replies.size() >= static_cast<size_t>(kMaxBuffers) || message.handle1 == 0 ||
          message.handle2 == 0) {
        // Not asked for (a late answer to an earlier request): both of its handles are closed.
        if (message.handle1) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(message.handle1)));
        CloseCameraHandleLocked(message.handle2);
        warning = "Ignored a pool buffer that was not asked for.";
      } else {
        m_pending->replies.push_back(message);
      }
    } else if (message.type == PoolAllocated) {
      if (m_pending && m_pending->replies.size() == static_cast<size_t>(kMaxBuffers) &&
          m_pending->memory == m_cameraCpuPath && m_cameraPid != 0) {
        // Taking the pool out of m_pending ends the request, so a later ClosePendingLocked cannot
        // close handles that the adopted buffers now own.
        std::unique_ptr<PendingPool> pool = std::move(m_pending);
        if (!AdoptPoolLocked(*pool, &warning)) pool->replies.clear();
      } else {
        // The replies that did arrive are closed, and as no request is pending any more, the next
        // frame without a usable buffer asks again without waiting for the retry time.
        ClosePendingLocked();
        warning = "Ignored an incomplete or unasked pool.";
      }
    } else {
      warning = fmt::format("Ignored camera message of type {} on the allocation channel.", message.type);
    }
  }
  if (!warning.empty()) m_logger->warn(warning);
}

}  // namespace orvikCamera::implementation
