// The service frame of the camera service: the control manager's entry points, the state reports
// around each control, and the reports to the event log under the source "orvik Service".
#pragma once

#include <windows.h>

#include <string>

// One event of the given type (EVENTLOG_INFORMATION_TYPE or EVENTLOG_ERROR_TYPE) with the strings
// "orvik Service" and `text`.
void ReportServiceEvent(const std::wstring& text, WORD type);
// "<function> failed w/err 0x%08lx" as an error event.
void ReportServiceError(const std::wstring& function, DWORD error);

class CServiceBase {
 public:
  explicit CServiceBase(const wchar_t* serviceName);
  virtual ~CServiceBase();
  CServiceBase(const CServiceBase&) = delete;
  CServiceBase& operator=(const CServiceBase&) = delete;

  // Hands the service to the control manager's dispatcher; false when it cannot be reached.
  static bool Run(CServiceBase& service);
  static void ServiceMain(DWORD argc, LPWSTR* argv);
  static DWORD ControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

  void Start(DWORD argc, LPWSTR* argv);
  void Stop();
  void Pause();
  void Continue();
  void Shutdown();

  const std::wstring& GetName() const { return m_name; }
  const SERVICE_STATUS& GetStatus() const { return m_status; }

  static constexpr const wchar_t* kEventSource = L"orvik Service";

 protected:
  virtual void OnStart(DWORD argc, LPWSTR* argv);
  virtual void OnStop();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnShutdown();
  virtual void OnSessionChange(DWORD eventType, LPVOID eventData);

  // Sets the state and exit code with a check point (0 for running and stopped) and reports it.
  void SetServiceStatus(DWORD state, DWORD exitCode = NO_ERROR);

 private:
  // Reports `pending`, runs `handler` and reports `done`; when the handler throws, reports the
  // failure (under `function` for an error code, as `failure` otherwise) and reports `fallback`.
  void Transition(DWORD pending, void (CServiceBase::*handler)(), DWORD done, DWORD fallback, const wchar_t* function,
                  const wchar_t* failure);

  std::wstring m_name;
  SERVICE_STATUS m_status{};
  SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
};
