#include "service_program.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "installation_directory.h"
#include "windows_service_impl.h"

namespace {

constexpr const wchar_t* kDisplayName = L"orvik Service";

template <typename... Args>
void Print(std::wstring* out, const wchar_t* format, Args... args) {
  wchar_t line[1024];
  std::swprintf(line, 1024, format, args...);
  if (out) {
    *out += line;
  } else {
    std::fputws(line, stdout);
    std::fflush(stdout);
  }
}

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  return *a == *b;
}

}  // namespace

void InstallService(std::wstring* out) {
  wchar_t path[MAX_PATH];
  // A path cut to the buffer is no path to register.
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    Print(out, L"GetModuleFileName failed w/err 0x%08lx\n", static_cast<unsigned long>(GetLastError()));
    return;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!manager) {
    Print(out, L"OpenSCManager failed w/err 0x%08lx\n", static_cast<unsigned long>(GetLastError()));
    return;
  }
  const std::wstring quoted = std::wstring(L"\"") + path + L"\"";
  SC_HANDLE service = CreateServiceW(manager, CWindowsServiceImpl::kServiceName, kDisplayName, SERVICE_QUERY_STATUS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     quoted.c_str(), nullptr, nullptr, L"", nullptr, nullptr);
  if (!service) {
    Print(out, L"CreateService failed w/err 0x%08lx\n", static_cast<unsigned long>(GetLastError()));
  } else {
    Print(out, L"%ls is installed.\n", CWindowsServiceImpl::kServiceName);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

void UninstallService(std::wstring* out) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) {
    Print(out, L"OpenSCManager failed w/err 0x%08lx\n", static_cast<unsigned long>(GetLastError()));
    return;
  }
  SC_HANDLE service =
      OpenServiceW(manager, CWindowsServiceImpl::kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!service) {
    Print(out, L"OpenService failed w/err 0x%08lx\n", static_cast<unsigned long>(GetLastError()));
    CloseServiceHandle(manager);
    return;
  }
  SERVICE_STATUS status{};
  if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    Print(out, L"Stopping %ls.", CWindowsServiceImpl::kServiceName);
    Sleep(1000);
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOP_PENDING) {
      Print(out, L".");
      Sleep(1000);
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
      Print(out, L"\n%ls is stopped.\n", CWindowsServiceImpl::kServiceName);
    } else {
      Print(out, L"\n%ls failed to stop.\n", CWindowsServiceImpl::kServiceName);
    }
  }
  if (DeleteService(service)) {
    Print(out, L"%ls is removed.\n", CWindowsServiceImpl::kServiceName);
  } else {
    Print(out, L"DeleteService failed w/err 0x%08lx\n", static_cast<unsigned long>(GetLastError()));
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

int CameraServiceMain(int argc, wchar_t** argv, std::wstring* out) {
  if (argc > 1 && (argv[1][0] == L'-' || argv[1][0] == L'/')) {
    if (EqualsNoCase(argv[1] + 1, L"install")) {
      InstallService(out);
    } else if (EqualsNoCase(argv[1] + 1, L"remove")) {
      UninstallService(out);
    }
    return 0;
  }
  Print(out, L"Parameters:\n");
  Print(out, L" -install  to install the service.\n");
  Print(out, L" -remove   to remove the service.\n");
  CWindowsServiceImpl service(orvikCamera::implementation::InstallationDirectory());
  if (!CServiceBase::Run(service)) {
    Print(out, L"Service failed to run w/err 0x%08lx\n", static_cast<unsigned long>(GetLastError()));
  }
  return 0;
}
