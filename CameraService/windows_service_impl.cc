/*
 * Ties the lifetime of an allocator and a pipe to service and session events. Start creates both
 * and stop releases them; in between, lock and logoff lead to Drop, unlock and logon to Restore.
 * Every use of the two pointers holds m_lock, so HasWorkers cannot see a half-replaced pair.
 */
#include "windows_service_impl.h"

using orvikCamera::implementation::Allocator;
using orvikCamera::implementation::PipeIPC;

namespace {

void Info(const wchar_t* text) { ReportServiceEvent(text, EVENTLOG_INFORMATION_TYPE); }

}  // namespace

CWindowsServiceImpl::CWindowsServiceImpl(std::string installationDirectory)
    : CServiceBase(kServiceName), m_installationDirectory(std::move(installationDirectory)) {}

CWindowsServiceImpl::~CWindowsServiceImpl() {
  std::lock_guard lock(m_lock);
  m_spPipe.reset();
  m_spAllocator.reset();
}

bool CWindowsServiceImpl::HasWorkers() {
  std::lock_guard lock(m_lock);
  return m_spAllocator && m_spPipe;
}

void CWindowsServiceImpl::OnStart(DWORD, LPWSTR*) {
  Info(L"orvik Service in OnStart");
  std::lock_guard lock(m_lock);
  m_spAllocator = Allocator::Create(m_installationDirectory);
  m_spPipe = std::make_shared<PipeIPC>(m_installationDirectory);
  m_spPipe->Start();
}

void CWindowsServiceImpl::OnStop() {
  Info(L"orvikService in OnStop");
  std::lock_guard lock(m_lock);
  if (m_spPipe) m_spPipe->Stop();
  m_spPipe.reset();
  m_spAllocator.reset();
}

void CWindowsServiceImpl::OnSessionChange(DWORD eventType, LPVOID) {
  switch (eventType) {
    case WTS_SESSION_LOGON:
      Info(L"orvikService detected LOGON");
      Restore();
      break;
    case WTS_SESSION_LOGOFF:
      Info(L"orvikService detected LOGOFF");
      Drop();
      break;
    case WTS_SESSION_LOCK:
      Info(L"orvikService detected LOCK");
      Drop();
      break;
    case WTS_SESSION_UNLOCK:
      Info(L"orvikService detected UNLOCK");
      Restore();
      break;
    default:
      break;
  }
}

void CWindowsServiceImpl::Drop() {
  Info(L"orvikService stopping communication thread");
  std::lock_guard lock(m_lock);
  m_spAllocator.reset();
  m_spPipe.reset();
  Info(L"orvikService stopped communication thread");
}

// Also runs when nothing was dropped, for example at a logon right after OnStart, so it must
// replace live workers as well as fill empty pointers.
void CWindowsServiceImpl::Restore() {
  Info(L"orvikService restoring communication thread");
  std::lock_guard lock(m_lock);
  // The old endpoint goes only after the new one exists; the new one's binds retry meanwhile.
  std::shared_ptr<Allocator> previous = std::move(m_spAllocator);
  m_spAllocator = Allocator::Create(m_installationDirectory);
  previous.reset();
  // The pipe goes in the opposite order to the allocator: a live one is stopped before its
  // successor is built and started. After Drop the pointer is null and there is nothing to stop.
  if (m_spPipe) m_spPipe->Stop();
  m_spPipe = std::make_shared<PipeIPC>(m_installationDirectory);
  m_spPipe->Start();
}
