#include "pipe_ipc.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "service_test_support.h"
#include "testing/temp_dir.h"
#include "win/command_line.h"
#include "win/testing/kernel_testing.h"

namespace orvikCamera::implementation {
namespace {

using testing::EventCount;

const std::string kNamespace = winstub::testing::UseFreshObjectNamespace();

std::string OwnFolder() { return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/"; }

struct Launch {
  std::wstring executable;
  std::wstring commandLine;
};

class PipeTest : public ::testing::Test {
 protected:
  PipeTest() {
    orvik::testing::WriteFile(install_ / "companion", "#!/bin/sh\n");
    orvik::testing::WriteFile(install_ / "orvikCameraService", "#!/bin/sh\n");
    orvik::testing::WriteFile(install_ / PipeIPC::kCompanionList, "# started through the pipe\ncompanion\n");
    install_path_ = std::filesystem::canonical(install_.path()).string() + "/";
    companion_ = std::filesystem::canonical(install_ / "companion").wstring();
  }
  std::unique_ptr<PipeIPC> Make(const std::string& installation) {
    return std::make_unique<PipeIPC>(installation, [this](const std::wstring& exe, const std::wstring&,
                                                          const std::wstring& line, DWORD*) {
      std::lock_guard lock(mutex_);
      launches_.push_back({exe, line});
      return true;
    });
  }
  std::vector<Launch> Launches() {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  static std::vector<std::wstring> Split(const std::wstring& line) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> args(argv, argv + argc);
    LocalFree(argv);
    return args;
  }

  orvik::testing::TempDir install_;
  std::string install_path_;
  std::wstring companion_;
  std::mutex mutex_;
  std::vector<Launch> launches_;
};

TEST_F(PipeTest, MessageGrammar) {
  auto pipe = Make(install_path_);
  const std::string exe(companion_.begin(), companion_.end());
  struct Case {
    std::string message;
    std::wstring refusal;  // empty: started
    std::vector<std::wstring> args;  // after the executable
  };
  const Case cases[] = {
      {"a|" + exe + "|", L"Invalid message format.", {}},
      {"no bars", L"Invalid message.", {}},
      {"-x|" + exe + "|cam|svc|", L"", {L"-x", L"--cameraSource", L"cam", L"--serviceSource", L"svc"}},
      {"-x|" + exe + "|cam|svc|log.txt|", L"",
       {L"-x", L"--cameraSource", L"cam", L"--serviceSource", L"svc", L"--log", L"log.txt"}},
      {"-x|" + exe + "|cam|svc|log|extra|", L"", {L"-x", L"--cameraSource", L"cam", L"--serviceSource", L"svc"}},
      {"-x|" + exe + "|cam|svc||", L"", {L"-x", L"--cameraSource", L"cam", L"--serviceSource", L"svc"}},
      {"|" + exe + "|a \"quoted\" one|svc|", L"",
       {L"--cameraSource", L"a \"quoted\" one", L"--serviceSource", L"svc"}},
      // A field ending in a backslash cannot shift the arguments after it.
      {"|" + exe + "|C:\\cam\\|x --log evil|", L"",
       {L"--cameraSource", L"C:\\cam\\", L"--serviceSource", L"x --log evil"}},
      {"|/bin/sh|cam|svc|", L"Refused to start \"/bin/sh\"", {}},
      {"|companion|cam|svc|", L"Refused to start \"companion\"", {}},
      // Installed, but not a program the installation lets the pipe start.
      {"-remove|" + install_path_ + "orvikCameraService|cam|svc|", L"Refused to start", {}},
      {"|" + install_path_ + "missing|cam|svc|", L"Refused to start", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const size_t launched = Launches().size();
    const int refused = c.refusal.empty() ? 0 : EventCount(c.refusal, EVENTLOG_ERROR_TYPE);
    pipe->HandleMessage(c.message);
    if (!c.refusal.empty()) {
      EXPECT_EQ(Launches().size(), launched);
      EXPECT_EQ(EventCount(c.refusal, EVENTLOG_ERROR_TYPE), refused + 1);
      continue;
    }
    ASSERT_EQ(Launches().size(), launched + 1);
    const Launch launch = Launches().back();
    EXPECT_EQ(launch.executable, companion_);
    std::vector<std::wstring> args = Split(launch.commandLine);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], companion_);
    args.erase(args.begin());
    EXPECT_EQ(args, c.args);
  }
  // An empty field 0 leaves two spaces after the executable.
  pipe->HandleMessage("|" + exe + "|c|s|");
  EXPECT_NE(Launches().back().commandLine.find(L"\"  --cameraSource "), std::wstring::npos);
}

TEST_F(PipeTest, OnlyInstalledClientsAreServedOverThePipe) {
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed client" : "foreign client");
    auto pipe = Make(installed ? OwnFolder() : install_path_);
    pipe->Start();
    HANDLE client = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(orvik::testing::Eventually([&] {
      client = CreateFileW(L"\\\\.\\pipe\\orvikIPC", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      return client != INVALID_HANDLE_VALUE;
    }));
    // The executable check uses the pipe's installation folder: /proc/self/exe for an installed
    // client is in it, and so is the companion named here when the folder is the test's own.
    const std::string exe = installed ? OwnFolder() + "camera_service_peer"
                                      : std::string(companion_.begin(), companion_.end());
    const std::string message = "-a|" + exe + "|cam|svc|";
    DWORD written = 0;
    // A refused client may be disconnected before it writes: only the served one must get through.
    const BOOL sent = WriteFile(client, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    if (installed) {
      ASSERT_TRUE(sent);
      ASSERT_TRUE(orvik::testing::Eventually([&] { return Launches().size() == 1; }));
      // 2048 bytes or more end the client's connection and start nothing.
      const std::string longMessage(2048, 'x');
      WriteFile(client, longMessage.data(), static_cast<DWORD>(longMessage.size()), &written, nullptr);
      char byte = 0;
      DWORD read = 0;
      EXPECT_FALSE(ReadFile(client, &byte, 1, &read, nullptr));  // the service hung up
    } else {
      ASSERT_TRUE(orvik::testing::Eventually([&] { return EventCount(L"Refused pipe client") >= 1; }));
    }
    CloseHandle(client);
    const auto stopping = std::chrono::steady_clock::now();
    pipe->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_EQ(Launches().size(), 1u);
  }
}

// A folder on tmpfs: the link below changes thousands of times.
class MemoryFolder {
 public:
  MemoryFolder() {
    std::string pattern = "/dev/shm/orvik-pipe-test-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = std::filesystem::canonical(pattern).string() + "/";
  }
  ~MemoryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A client of the installation names a link that it flips between the companion and a program
// outside the installation: whatever the link names at the check is what starts, so the outside
// program never does.
TEST_F(PipeTest, AProgramSwappedAfterTheCheckNeverStarts) {
  MemoryFolder installation, outside;
  ASSERT_FALSE(installation.path().empty());
  orvik::testing::TempDir markers;
  const std::string peer = installation.path() + "camera_service_peer";
  const std::string intruder = outside.path() + "intruder";
  std::filesystem::copy_file(OwnFolder() + "camera_service_peer", peer);
  std::filesystem::copy_file(OwnFolder() + "camera_service_peer", intruder);
  orvik::testing::WriteFile(installation.path() + PipeIPC::kCompanionList, "camera_service_peer\n");
  setenv("ORVIK_PEER_MARKERS", markers.path().c_str(), 1);
  const std::string link = installation.path() + "swapped-link";
  ASSERT_EQ(symlink(peer.c_str(), link.c_str()), 0);
  PipeIPC pipe(installation.path());
  pipe.Start();
  const int requests = 150;
  const int started = EventCount(L"Process started successfully in Session 0.");
  const int refused = EventCount(L"Refused to start", EVENTLOG_ERROR_TYPE);
  // The client flips the link after each request, while the service handles it.
  const std::string command = peer + " pipe " + std::to_string(requests) + " '-x|" + link + "|cam|svc|' " + link +
                              " " + peer + " " + intruder;
  // The client stays until its input ends, once every request was handled.
  FILE* client = popen(command.c_str(), "w");
  ASSERT_NE(client, nullptr);
  int launched = 0;
  EXPECT_TRUE(orvik::testing::Eventually(
      [&] {
        launched = EventCount(L"Process started successfully in Session 0.") - started;
        return launched + EventCount(L"Refused to start", EVENTLOG_ERROR_TYPE) - refused == requests;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(pclose(client), 0);
  pipe.Stop();
  unsetenv("ORVIK_PEER_MARKERS");
  EXPECT_GT(launched, 0);
  auto count = [&](const std::string& prefix) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(markers.path()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
  };
  EXPECT_TRUE(orvik::testing::Eventually([&] { return count("camera_service_peer.") == launched; }));
  EXPECT_EQ(count("intruder."), 0) << "a program outside the installation was started";
}

}  // namespace
}  // namespace orvikCamera::implementation
