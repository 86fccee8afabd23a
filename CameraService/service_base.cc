#include "service_base.h"

#include <atomic>
#include <cwchar>

namespace {

CServiceBase* g_service = nullptr;
std::atomic<DWORD> g_checkPoint{1};

}  // namespace

void ReportServiceEvent(const std::wstring& text, WORD type) {
  HANDLE source = RegisterEventSourceW(nullptr, CServiceBase::kEventSource);
  if (!source) return;
  LPCWSTR strings[2] = {CServiceBase::kEventSource, text.c_str()};
  ReportEventW(source, type, 0, 0, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void ReportServiceError(const std::wstring& function, DWORD error) {
  wchar_t message[260];
  std::swprintf(message, 260, L"%ls failed w/err 0x%08lx", function.c_str(), static_cast<unsigned long>(error));
  ReportServiceEvent(message, EVENTLOG_ERROR_TYPE);
}

CServiceBase::CServiceBase(const wchar_t* serviceName) : m_name(serviceName) {
  m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  m_status.dwCurrentState = SERVICE_START_PENDING;
  m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE;
  m_status.dwWin32ExitCode = NO_ERROR;
  m_status.dwServiceSpecificExitCode = 0;
  m_status.dwCheckPoint = 0;
  m_status.dwWaitHint = 0;
}

CServiceBase::~CServiceBase() {
  if (g_service == this) g_service = nullptr;
}

bool CServiceBase::Run(CServiceBase& service) {
  g_service = &service;
  SERVICE_TABLE_ENTRYW table[] = {{service.m_name.data(), ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) != FALSE;
}

void CServiceBase::ServiceMain(DWORD argc, LPWSTR* argv) {
  CServiceBase* service = g_service;
  if (!service) return;
  service->m_statusHandle = RegisterServiceCtrlHandlerExW(service->m_name.c_str(), ControlHandler, nullptr);
  if (!service->m_statusHandle) return;
  service->Start(argc, argv);
}

DWORD CServiceBase::ControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID) {
  CServiceBase* service = g_service;
  if (!service) return NO_ERROR;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      service->Stop();
      break;
    case SERVICE_CONTROL_PAUSE:
      service->Pause();
      break;
    case SERVICE_CONTROL_CONTINUE:
      service->Continue();
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      service->Shutdown();
      break;
    case SERVICE_CONTROL_SESSIONCHANGE:
      service->OnSessionChange(eventType, eventData);
      break;
    default:
      break;
  }
  return NO_ERROR;
}

void CServiceBase::SetServiceStatus(DWORD state, DWORD exitCode) {
  m_status.dwCurrentState = state;
  m_status.dwWin32ExitCode = exitCode;
  m_status.dwWaitHint = 0;
  m_status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_checkPoint++;
  if (m_statusHandle) ::SetServiceStatus(m_statusHandle, &m_status);
}

void CServiceBase::Start(DWORD argc, LPWSTR* argv) {
  try {
    SetServiceStatus(SERVICE_START_PENDING);
    OnStart(argc, argv);
    SetServiceStatus(SERVICE_RUNNING);
  } catch (DWORD error) {
    ReportServiceError(L"oorvik Service Start", error);
    SetServiceStatus(SERVICE_STOPPED, error);
  } catch (...) {
    ReportServiceEvent(L"orvik Service failed to start.", EVENTLOG_ERROR_TYPE);
    SetServiceStatus(SERVICE_STOPPED);
  }
}

void CServiceBase::Stop() {
  const DWORD original = m_status.dwCurrentState;
  try {
    SetServiceStatus(SERVICE_STOP_PENDING);
    OnStop();
    SetServiceStatus(SERVICE_STOPPED);
  } catch (DWORD error) {
    ReportServiceError(L"orvik Service Stop", error);
    SetServiceStatus(original);
  } catch (...) {
    ReportServiceEvent(L"orvik Service failed to stop.", EVENTLOG_ERROR_TYPE);
    SetServiceStatus(original);
  }
}

void CServiceBase::Pause() {
  try {
    SetServiceStatus(SERVICE_PAUSE_PENDING);
    OnPause();
    SetServiceStatus(SERVICE_PAUSED);
  } catch (DWORD error) {
    ReportServiceError(L"orvik Service Pause", error);
    SetServiceStatus(SERVICE_RUNNING);
  } catch (...) {
    ReportServiceEvent(L"orvik Service failed to pause.", EVENTLOG_ERROR_TYPE);
    SetServiceStatus(SERVICE_RUNNING);
  }
}

void CServiceBase::Continue() {
  try {
    SetServiceStatus(SERVICE_CONTINUE_PENDING);
    OnContinue();
    SetServiceStatus(SERVICE_RUNNING);
  } catch (DWORD error) {
    ReportServiceError(L"orvik Service Continue", error);
    SetServiceStatus(SERVICE_PAUSED);
  } catch (...) {
    ReportServiceEvent(L"orvik Service failed to resume.", EVENTLOG_ERROR_TYPE);
    SetServiceStatus(SERVICE_PAUSED);
  }
}

void CServiceBase::Shutdown() {
  try {
    OnShutdown();
    SetServiceStatus(SERVICE_STOPPED);
  } catch (DWORD error) {
    ReportServiceError(L"orvik Service Shutdown", error);
  } catch (...) {
    ReportServiceEvent(L"orvik Service failed to shut down.", EVENTLOG_ERROR_TYPE);
  }
}

void CServiceBase::OnStart(DWORD, LPWSTR*) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() {}
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}
void CServiceBase::OnSessionChange(DWORD, LPVOID) {}
