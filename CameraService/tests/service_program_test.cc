// The service program: its command line in this process, and the built program run by the
// service control manager as its own process.
#include <filesystem>

#include "pipe_ipc.h"
#include "service_program.h"
#include "service_test_support.h"
#include "testing/temp_dir.h"
#include "win/testing/kernel_testing.h"
#include "win/testing/module_testing.h"
#include "windows_service_impl.h"

namespace {

using orvikCamera::implementation::testing::EventCount;
using orvikCamera::implementation::testing::WaitForEvent;
using orvik::testing::Eventually;

// Initialised before main runs, so the namespace is already chosen when the first test creates or
// opens a named object.
const std::string kNamespace = winstub::testing::UseFreshObjectNamespace();

// Calls the program's entry point in this process and returns the text it produced. The program
// name goes in first because argv points into the strings of args, and a later insertion would
// move them. The result is expected to be 0 even for commands that fail, so callers tell success
// from failure by the text alone.
std::wstring RunProgram(std::vector<std::wstring> args) {
  args.insert(args.begin(), L"orvikCameraService");
  std::vector<wchar_t*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::wstring out;
  EXPECT_EQ(CameraServiceMain(static_cast<int>(argv.size()), argv.data(), &out), 0);
  return out;
}

// Gives each test an empty service database in a temporary folder and an event log that starts out
// empty. Processes started by a test inherit the variable, so the program run as its own process
// works on the same database.
class ServiceProgram : public ::testing::Test {
 protected:
  ServiceProgram() {
    setenv("ORVIK_SCM_DIR", scm_.path().c_str(), 1);
    std::filesystem::remove(winstub::testing::EventLogPath());  // counts below are this test's
  }
  // The destructor body runs before scm_ is destroyed, so the variable is gone before the folder
  // it names.
  ~ServiceProgram() override { unsetenv("ORVIK_SCM_DIR"); }
  orvik::testing::TempDir scm_;
};

TEST_F(ServiceProgram, CommandLine) {
  // An unknown switch prints nothing, while the bare word at the end of this test gets the
  // parameter list.
  EXPECT_EQ(RunProgram({L"-x"}), L"");
  EXPECT_EQ(RunProgram({L"-install"}), L"orvikService is installed.\n");
  // Switches may begin with a slash and are matched without regard to case. Getting 0x431
  // (ERROR_SERVICE_EXISTS) rather than silence shows that this spelling was recognised as an
  // install.
  EXPECT_EQ(RunProgram({L"/INSTALL"}), L"CreateService failed w/err 0x00000431\n");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, L"orvikService", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  const std::string record = orvik::testing::ReadFile(scm_ / "orvikService.service");
  EXPECT_NE(record.find("display=orvik Service\n"), std::string::npos);
  // Start type 2 is SERVICE_AUTO_START. The path is stored inside quotes, so that a folder name
  // with a space does not split the command.
  EXPECT_NE(record.find("start=2\n"), std::string::npos);
  EXPECT_NE(record.find("path=\"" + std::filesystem::canonical("/proc/self/exe").string() + "\"\n"), std::string::npos);
  // Stopped: no waiting, removed all the same.
  EXPECT_EQ(RunProgram({L"-Remove"}), L"orvikService is removed.\n");
  // The second removal finds nothing to open: 0x424 is ERROR_SERVICE_DOES_NOT_EXIST.
  EXPECT_EQ(RunProgram({L"-remove"}), L"OpenService failed w/err 0x00000424\n");
  // Without a switch the program prints its parameters and then tries to run as a service. This
  // process was not started by the service control manager, so that fails with 0x427,
  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
  EXPECT_EQ(RunProgram({L"x"}),
            L"Parameters:\n -install  to install the service.\n -remove   to remove the service.\n"
            L"Service failed to run w/err 0x00000427\n");
}

// An executable path longer than the buffer is not registered cut short.
TEST_F(ServiceProgram, InstallRefusesATruncatedExecutablePath) {
  // The path has 5 + 300 + 19 = 324 characters, more than MAX_PATH (260); the expected 0x7a is
  // ERROR_INSUFFICIENT_BUFFER.
  winstub::SetModuleFileNameOverride(L"/opt/" + std::wstring(300, L'd') + L"/orvikCameraService");
  EXPECT_EQ(RunProgram({L"-install"}), L"GetModuleFileName failed w/err 0x0000007a\n");
  // The override outlives this test unless it is cleared, and CommandLine compares the registered
  // path with the real executable.
  winstub::SetModuleFileNameOverride(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(scm_ / "orvikService.service"));
}

// A service whose handlers all fail in the way mode selects. The mode is read when a handler runs,
// so a test can bring the service to a state with mode 0 and only then make the next transition
// fail.
class ThrowingService : public CServiceBase {
 public:
  ThrowingService() : CServiceBase(L"throwing") {}
  int mode = 0;  // 0 nothing, 1 a Win32 error, 2 another exception

 protected:
  void Throw() {
    // The cast matters: a catch clause does not convert between integer types, so the exception
    // must be thrown as exactly a DWORD to count as a Win32 error.
    if (mode == 1) throw static_cast<DWORD>(ERROR_ACCESS_DENIED);
    if (mode == 2) throw std::runtime_error("no");
  }
  void OnStart(DWORD, LPWSTR*) override { Throw(); }
  void OnStop() override { Throw(); }
  void OnPause() override { Throw(); }
  void OnContinue() override { Throw(); }
  void OnShutdown() override { Throw(); }
};

// Runs each wrapper from a given state and checks the state, exit code and event it leaves. A
// failed start ends in SERVICE_STOPPED, with the thrown code as exit code if there was one; any
// other failed transition goes back to the state before it, with exit code 0.
TEST_F(ServiceProgram, StateWrappers) {
  struct Case {
    void (CServiceBase::*wrapper)();
    int mode;
    DWORD before;  // the state the wrapper starts from
    DWORD state;
    DWORD exitCode;
    std::wstring event;
  };
  // Start takes arguments and does not fit the wrapper's pointer type, so a null pointer stands
  // for it in the table.
  auto start = static_cast<void (CServiceBase::*)()>(nullptr);
  const Case cases[] = {
      {start, 0, SERVICE_START_PENDING, SERVICE_RUNNING, 0, L""},
      {start, 1, SERVICE_START_PENDING, SERVICE_STOPPED, ERROR_ACCESS_DENIED, L"oorvik Service Start failed w/err 0x00000005"},
      {start, 2, SERVICE_START_PENDING, SERVICE_STOPPED, 0, L"orvik Service failed to start."},
      {&CServiceBase::Stop, 1, SERVICE_RUNNING, SERVICE_RUNNING, 0, L"orvik Service Stop failed w/err 0x00000005"},
      {&CServiceBase::Stop, 2, SERVICE_RUNNING, SERVICE_RUNNING, 0, L"orvik Service failed to stop."},
      {&CServiceBase::Stop, 0, SERVICE_RUNNING, SERVICE_STOPPED, 0, L""},
      {&CServiceBase::Pause, 1, SERVICE_RUNNING, SERVICE_RUNNING, 0, L"orvik Service Pause failed w/err 0x00000005"},
      {&CServiceBase::Continue, 2, SERVICE_PAUSED, SERVICE_PAUSED, 0, L"orvik Service failed to resume."},
      {&CServiceBase::Shutdown, 0, SERVICE_RUNNING, SERVICE_STOPPED, 0, L""},
      {&CServiceBase::Shutdown, 2, SERVICE_RUNNING, SERVICE_RUNNING, 0, L"orvik Service failed to shut down."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    ThrowingService service;
    // A new service needs no preparation for the start cases; the others are started, and paused
    // if needed, while mode is still 0.
    if (c.before != SERVICE_START_PENDING) {
      service.Start(0, nullptr);
      if (c.before == SERVICE_PAUSED) service.Pause();
    }
    service.mode = c.mode;
    // Rows share one log and an event can recur, so the check is for one more than before. An
    // empty text would match every record, hence the skip.
    const int events = c.event.empty() ? 0 : EventCount(c.event, EVENTLOG_ERROR_TYPE);
    if (c.wrapper) {
      (service.*c.wrapper)();
    } else {
      service.Start(0, nullptr);
    }
    EXPECT_EQ(service.GetStatus().dwCurrentState, c.state);
    EXPECT_EQ(service.GetStatus().dwWin32ExitCode, c.exitCode);
    if (c.state == SERVICE_RUNNING || c.state == SERVICE_STOPPED) {
      EXPECT_EQ(service.GetStatus().dwCheckPoint, 0u);
    }
    if (!c.event.empty()) {
      EXPECT_EQ(EventCount(c.event, EVENTLOG_ERROR_TYPE), events + 1);
    }
  }
}

// The built program in a folder of its own with the application's companion: started by the
// service control manager, dropped and restored by session changes, stopped and removed.
TEST_F(ServiceProgram, RunsAsAServiceProcessAndFollowsTheSessions) {
  orvik::testing::TempDir install;
  const auto service_binary = install / "orvikCameraService";
  std::filesystem::copy_file(ORVIK_CAMERA_SERVICE_BINARY, service_binary);
  const std::wstring command = L"\"" + service_binary.wstring() + L"\" -install";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write to its command line, so it gets a mutable copy.
  std::wstring line = command;
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  // The installer must have finished before the service is opened below, or there may be no
  // registration yet.
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, L"orvikService", SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  SERVICE_STATUS status{};
  ASSERT_TRUE(Eventually([&] {
    return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
  }));
  // 0x85 is stop (0x01), shutdown (0x04) and session change (0x80); pause and continue (0x02) are
  // not offered.
  EXPECT_EQ(status.dwControlsAccepted, 0x85u);
  ASSERT_TRUE(WaitForEvent(L"orvik Service in OnStart"));

  // Probes by connecting as a client and hanging up at once.
  auto pipeExists = [] {
    HANDLE h = CreateFileW(L"\\\\.\\pipe\\orvikIPC", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  // The port counts as free if it can be bound here. Socket and context are destroyed on return,
  // which releases the port again for the service.
  auto portFree = [] {
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::pair);
    socket.set(zmq::sockopt::linger, 0);
    try {
      socket.bind("tcp://127.0.0.1:7589");
      return true;
    } catch (const zmq::error_t&) {
      return false;
    }
  };
  ASSERT_TRUE(Eventually(pipeExists));
  ASSERT_TRUE(Eventually([&] { return !portFree(); }));

  ASSERT_TRUE(winstub::testing::SendServiceSessionChange(L"orvikService", WTS_SESSION_LOCK));
  EXPECT_TRUE(Eventually(portFree));
  // Checked once without polling: the pipe must already be gone when the port is free.
  EXPECT_FALSE(pipeExists());
  EXPECT_EQ(EventCount(L"orvikService stopped communication thread"), 1);
  ASSERT_TRUE(winstub::testing::SendServiceSessionChange(L"orvikService", WTS_SESSION_UNLOCK));
  EXPECT_TRUE(Eventually(pipeExists));
  EXPECT_TRUE(Eventually([&] { return !portFree(); }));
  // Unlock without a lock replaces running workers; other session events change nothing.
  ASSERT_TRUE(winstub::testing::SendServiceSessionChange(L"orvikService", WTS_SESSION_UNLOCK));
  ASSERT_TRUE(winstub::testing::SendServiceSessionChange(L"orvikService", WTS_REMOTE_CONNECT));
  // One restore for the unlock after the lock and one for the second unlock; the remote connect
  // adds none.
  EXPECT_EQ(EventCount(L"orvikService restoring communication thread"), 2);
  EXPECT_TRUE(Eventually(pipeExists));

  // -remove stops the running service and deletes it.
  std::wstring remove = L"\"" + service_binary.wstring() + L"\" -remove";
  ASSERT_TRUE(CreateProcessW(nullptr, remove.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  EXPECT_EQ(EventCount(L"orvikService in OnStop"), 1);
  // The handle opened before the removal still answers queries about the deleted service.
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_TRUE(Eventually(portFree));
  // Windows drops a deleted service only when its last handle is closed, so this handle must go
  // before the lookup that expects to find nothing.
  CloseServiceHandle(service);
  EXPECT_EQ(OpenServiceW(manager, L"orvikService", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(manager);
}

}  // namespace
