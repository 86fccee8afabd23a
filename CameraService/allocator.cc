#include "allocator.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include <fmt/format.h>

#include "installation_directory.h"
#include "peer_processes.h"
#include "service_base.h"
#include "wide_text.h"

namespace orvikCamera::implementation {
namespace {

void Event(const std::string& text) { ReportServiceEvent(Widen(text), EVENTLOG_INFORMATION_TYPE); }

// Attempts at a free section name per buffer before the pool fails.
constexpr int kSectionNameAttempts = 64;

bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

// Closes `handle` in `process` when that process has not taken it yet.
void CloseUntaken(HANDLE process, HANDLE handle) {
  if (process && handle) DuplicateHandle(process, handle, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
}

HANDLE Reopen(HANDLE process) {
  HANDLE copy = nullptr;
  if (process) DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

Allocator::Allocator(std::string installationDirectory, std::string endpoint, std::uint16_t framePort)
    : CommunicationManagerBase(std::move(endpoint), kRoleBind, nullptr, "orvikService"),
      m_installationDirectory(std::move(installationDirectory)),
      m_framePort(framePort) {}

std::shared_ptr<Allocator> Allocator::Create(std::string installationDirectory, std::string endpoint,
                                             std::uint16_t framePort) {
  std::shared_ptr<Allocator> allocator(
      new Allocator(std::move(installationDirectory), std::move(endpoint), framePort));
  allocator->Start();
  return allocator;
}

Allocator::~Allocator() {
  // The endpoint's threads end before the members they use.
  if (!IsDisposed()) Dispose();
  m_spDXManager.reset();
  // What was handed out stays with the processes; only the records go.
  for (IssuedPool& pool : m_issued) {
    if (pool.client) CloseHandle(pool.client);
    if (pool.camera) CloseHandle(pool.camera);
  }
}

std::uint64_t Allocator::SectionBytes(std::uint32_t width, std::uint32_t height, bool nv12) {
  if (!nv12) return static_cast<std::uint64_t>(width) * height * 4;
  return Nv12FrameBytes(width, height);
}

void Allocator::Fail(const std::string& text) {
  ReportServiceEvent(Widen(text), EVENTLOG_ERROR_TYPE);
  GetLogger()->error(text);
}

void Allocator::OnConnected() {
  Event("orvik Service received connection from client.");
  GetLogger()->info("Received connection from client.");
}

void Allocator::OnDisconnected() {
  Event("orvik Service disconnected from client.");
  GetLogger()->info("Disconnected from client.");
}

void Allocator::OnMessage(const CameraMessage& message) {
  if (message.type != AllocatePool) return;
  Event("Requested pool allocation.");
  GetLogger()->info("Requested pool allocation.");
  bool allocated = false;
  if (message.flag2 == 0) {
    allocated = AllocateGpuPool(message);
  } else if (message.flag2 == 1) {
    allocated = AllocateCpuPool(message);
  } else {
    return;
  }
  if (allocated) {
    Event("Pool successfully allocated");
    GetLogger()->info("Pool successfully allocated.");
  }
}

bool Allocator::CheckPoolRequest(const CameraMessage& request) {
  if (request.value1 < 0 || request.value1 > kMaxBuffers || (request.value1 > 0 && (request.value4 <= 0 ||
      request.value5 <= 0 || request.value4 > kMaxDimension || request.value5 > kMaxDimension))) {
    Fail(fmt::format("Refused pool of {} buffers of {}x{}.", request.value1, request.value4, request.value5));
    return false;
  }
  return true;
}

void Allocator::PoolProcesses::Close() {
  if (client) CloseHandle(client);
  if (camera) CloseHandle(camera);
  client = camera = nullptr;
}

bool Allocator::OpenProcesses(const CameraMessage& request, PoolProcesses* processes) {
  // Handles go only to the application that asked (the process at the other end of this
  // connection, an installed executable) and to the camera connected to its frame channel.
  // One reading of the connection table serves both checks (it costs milliseconds).
  const std::vector<MIB_TCPROW_OWNER_PID> connections = TcpConnections();
  const unsigned long requester = ConnectionOwner(MessageSourceDescriptor(), connections);
  if (request.value2 <= 0 || requester != static_cast<unsigned long>(request.value2)) {
    Fail(fmt::format("Refused pool for process {}: the request came from process {}.", request.value2, requester));
    return false;
  }
  std::string executable;
  if (!IsInstalledProcess(static_cast<unsigned long>(request.value2), m_installationDirectory, &executable)) {
    Fail(fmt::format("Refused pool for process {}: its executable \"{}\" is not installed in \"{}\".", request.value2,
                     executable, m_installationDirectory));
    return false;
  }
  processes->client = OpenProcess(PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE, static_cast<DWORD>(request.value2));
  if (!processes->client) {
    Fail("Unable to open client process for handle duplication.");
    return false;
  }
  const auto camera = static_cast<unsigned long>(request.value3);
  if (request.value3 > 1 && camera != GetCurrentProcessId())
    processes->camera = OpenProcess(PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE, static_cast<DWORD>(camera));
  if (!processes->camera) {
    Fail("Unable to open camera process for handle duplication.");
    return false;
  }
  if (!IsConnectedToApplication(camera, requester, m_framePort, connections)) {
    Fail(fmt::format("Refused camera process {}: it is not connected to the frame channel of process {}.", camera,
                     requester));
    return false;
  }
  return true;
}

bool Allocator::ShareBuffer(HANDLE buffer, const PoolProcesses& processes, IssuedPool* pool) {
  HANDLE forClient = nullptr, forCamera = nullptr;
  bool shared = false;
  if (!DuplicateHandle(GetCurrentProcess(), buffer, processes.client, &forClient, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    Fail("Failed to duplicate handle for client.");
  } else if (!DuplicateHandle(GetCurrentProcess(), buffer, processes.camera, &forCamera, 0, FALSE,
                              DUPLICATE_SAME_ACCESS)) {
    Fail("Failed to duplicate handle for camera.");
    // The application never hears of its copy: it goes again.
    CloseUntaken(processes.client, forClient);
  } else {
    shared = true;
  }
  CloseHandle(buffer);
  if (!shared) return false;
  pool->clientHandles.push_back(forClient);
  pool->cameraHandles.push_back(forCamera);
  CameraMessage reply = MakeCameraMessage(FrameBuffer);
  reply.handle1 = reinterpret_cast<std::uintptr_t>(forClient);
  reply.handle2 = reinterpret_cast<std::uintptr_t>(forCamera);
  Send(reply);
  return true;
}

void Allocator::Revoke(IssuedPool& pool) {
  for (HANDLE h : pool.clientHandles) CloseUntaken(pool.client, h);
  for (HANDLE h : pool.cameraHandles) CloseUntaken(pool.camera, h);
  pool.clientHandles.clear();
  pool.cameraHandles.clear();
  if (pool.client) CloseHandle(pool.client);
  if (pool.camera) CloseHandle(pool.camera);
  pool.client = pool.camera = nullptr;
}

bool Allocator::MakeRoom(DWORD application, std::uint64_t bytes) {
  std::uint64_t held = 0;
  std::size_t pools = 0;
  for (auto it = m_issued.begin(); it != m_issued.end();) {
    if (HasEnded(it->client) || HasEnded(it->camera)) {
      // An application or camera that ended takes nothing more; what waits for it goes.
      Revoke(*it);
      it = m_issued.erase(it);
      continue;
    }
    if (it->clientId == application) {
      held += it->bytes;
      ++pools;
    }
    ++it;
  }
  // A new pool retires the application's oldest ones beyond the bound.
  for (auto it = m_issued.begin(); it != m_issued.end() && pools >= kPoolsPerApplication;) {
    if (it->clientId != application) {
      ++it;
      continue;
    }
    held -= it->bytes;
    --pools;
    Revoke(*it);
    it = m_issued.erase(it);
  }
  if (bytes > kMaxApplicationBytes || held > kMaxApplicationBytes - bytes) {
    Fail(fmt::format("Refused pool of {} bytes for process {}: it holds {} bytes already.", bytes, application, held));
    return false;
  }
  return true;
}

void Allocator::ForgetEmptyPool() {
  if (m_issued.empty() || !m_issued.back().clientHandles.empty()) return;
  Revoke(m_issued.back());
  m_issued.pop_back();
}

Allocator::IssuedPool Allocator::BeginPool(const PoolProcesses& processes, DWORD application, std::uint64_t bytes) {
  IssuedPool pool;
  pool.client = Reopen(processes.client);
  pool.camera = Reopen(processes.camera);
  pool.clientId = application;
  pool.bytes = bytes;
  return pool;
}

bool Allocator::AllocateGpuPool(const CameraMessage& request) {
  m_adapterId = static_cast<std::uint32_t>(request.value6);
  std::uint32_t current = 0;
  if (m_spDXManager && m_spDXManager->device) {
    winrt::com_ptr<IDXGIDevice> dxgiDevice;
    winrt::com_ptr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC desc{};
    if (SUCCEEDED(m_spDXManager->device->QueryInterface(IID_PPV_ARGS(dxgiDevice.put()))) &&
        SUCCEEDED(dxgiDevice->GetAdapter(adapter.put())) && SUCCEEDED(adapter->GetDesc(&desc)))
      current = desc.DeviceId;
  }
  if (!m_spDXManager || current != m_adapterId) {
    Event("DX Manager was created with different adapter or doesn't exist. Reinitialization is required.");
    GetLogger()->info(
        "DX Manager was created with different adapter or doesn't exist. Reinitialization is required. Allocating "
        "for adapterId: {0}",
        m_adapterId);
    m_spDXManager = std::make_shared<DirectX::DXManager>();
    const HRESULT hr = m_spDXManager->InitializeOnAdapter(m_adapterId);
    if (FAILED(hr)) {
      ReportServiceEvent(L"DX Manager was not reinitialized correctly.", EVENTLOG_ERROR_TYPE);
      GetLogger()->error("DX Manager was not reinitialized correctly. HR: {0}", hr);
      m_spDXManager.reset();
      return false;
    }
    Event("DXManager was re initialized correctly to use proper gpu adapter.");
    GetLogger()->info("DXManager was re initialized correctly to use proper gpu adapter.");
  }
  if (!CheckPoolRequest(request)) return false;
  PoolProcesses processes;
  if (!OpenProcesses(request, &processes)) return false;
  ID3D11Device* device = m_spDXManager->device.get();
  if (!device) {
    ReportServiceEvent(L"Failed to get device from dx manager.", EVENTLOG_ERROR_TYPE);
    GetLogger()->error("Failed to get device from dx manager. HR: {0}", E_FAIL);
    return false;
  }
  const DXGI_FORMAT format = request.flag1 == 1 ? DXGI_FORMAT_NV12 : DXGI_FORMAT_B8G8R8A8_UNORM;
  const DWORD application = static_cast<DWORD>(request.value2);
  const std::uint64_t bytes = static_cast<std::uint64_t>(request.value1) *
                              SectionBytes(static_cast<std::uint32_t>(request.value4),
                                           static_cast<std::uint32_t>(request.value5), request.flag1 == 1);
  if (request.value1 > 0) {
    if (!MakeRoom(application, bytes)) return false;
    m_issued.push_back(BeginPool(processes, application, bytes));
  }
  for (std::int32_t i = 0; i < request.value1; ++i) {
    winrt::com_ptr<ID3D11Texture2D> texture;
    const HRESULT hr = m_spDXManager->CreateSharedTexture(static_cast<UINT>(request.value4),
                                                          static_cast<UINT>(request.value5), format, device,
                                                          texture.put());
    if (FAILED(hr)) {
      ReportServiceEvent(L"Failed to create texture.", EVENTLOG_ERROR_TYPE);
      GetLogger()->error("Failed to create texture. HR: {0}", hr);
      ForgetEmptyPool();
      return false;
    }
    HANDLE shared = nullptr;
    winrt::com_ptr<IDXGIResource1> resource;
    if (SUCCEEDED(texture->QueryInterface(IID_PPV_ARGS(resource.put()))))
      resource->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr, &shared);
    if (!shared) {
      Fail("Failed to create local dxgi handle.");
      ForgetEmptyPool();
      return false;
    }
    // The duplicated handles hold the texture once this reference goes.
    if (!ShareBuffer(shared, processes, &m_issued.back())) {
      ForgetEmptyPool();
      return false;
    }
  }
  processes.Close();
  Send(MakeCameraMessage(PoolAllocated));
  return true;
}

bool Allocator::AllocateCpuPool(const CameraMessage& request) {
  if (!CheckPoolRequest(request)) return false;
  PoolProcesses processes;
  if (!OpenProcesses(request, &processes)) return false;
  const std::uint64_t size = SectionBytes(static_cast<std::uint32_t>(request.value4),
                                          static_cast<std::uint32_t>(request.value5), request.flag1 == 1);
  const DWORD application = static_cast<DWORD>(request.value2);
  const std::uint64_t bytes = size * static_cast<std::uint64_t>(request.value1);
  if (request.value1 > 0) {
    if (!MakeRoom(application, bytes)) return false;
    m_issued.push_back(BeginPool(processes, application, bytes));
  }
  for (std::int32_t i = 0; i < request.value1; ++i) {
    HANDLE section = nullptr;
    // Names run on from pool to pool: one still held by anybody (an earlier pool, a squatter) is
    // skipped, and its contents are never handed out.
    for (int attempt = 0; attempt < kSectionNameAttempts && !section; ++attempt) {
      wchar_t name[100];
      std::swprintf(name, 100, L"%ls%d", kSectionPrefix, static_cast<int>(m_nextSection++ & 0x7FFFFFFF));
      section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                   static_cast<DWORD>(size & 0xFFFFFFFFu), name);
      if (section && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(section);
        section = nullptr;
      }
    }
    if (!section) {
      Fail("Failed to create local cpu handle.");
      ForgetEmptyPool();
      return false;
    }
    if (!ShareBuffer(section, processes, &m_issued.back())) {
      ForgetEmptyPool();
      return false;
    }
  }
  processes.Close();
  Send(MakeCameraMessage(PoolAllocated));
  return true;
}

}  // namespace orvikCamera::implementation
