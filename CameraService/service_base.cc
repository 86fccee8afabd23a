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

void CServiceBase::Transition(DWORD pending, void (CServiceBase::*handler)(), DWORD done, DWORD fallback,
                              const wchar_t* function, const wchar_t* failure) {
  try {
    SetServiceStatus(pending);
    (this->*handler)();
    SetServiceStatus(done);
  } catch (DWORD error) {
    ReportServiceError(function, error);
    SetServiceStatus(fallback);
  } catch (...) {
    ReportServiceEvent(failure, EVENTLOG_ERROR_TYPE);
    SetServiceStatus(fallback);
  }
}

void CServiceBase::Stop() {
  Transition(SERVICE_STOP_PENDING, &CServiceBase::OnStop, SERVICE_STOPPED, m_status.dwCurrentState,
             L"orvik Service Stop", L"orvik Service failed to stop.");
}

void CServiceBase::Pause() {
  Transition(SERVICE_PAUSE_PENDING, &CServiceBase::OnPause, SERVICE_PAUSED, SERVICE_RUNNING, L"orvik Service Pause",
             L"orvik Service failed to pause.");
}

void CServiceBase::Continue() {
  Transition(SERVICE_CONTINUE_PENDING, &CServiceBase::OnContinue, SERVICE_RUNNING, SERVICE_PAUSED,
             L"orvik Service Continue", L"orvik Service failed to resume.");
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
