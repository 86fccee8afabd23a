// The virtual camera end to end, in three processes: the frame-server harness (this test) loads
// the built orvikMediaSource, the application side (the camera client) and the camera service run
// in processes of their own, the service started by the service control manager from a folder
// that holds the application's executables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "frame_server/frame_server.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "win/testing/kernel_testing.h"
#include "win/testing/services_testing.h"

namespace {

using namespace std::chrono_literals;
using orvik::frameserver::Frame;
using orvik::frameserver::FrameServer;

// The installation folder with the service and the application's helper, and the service
// installed from it and run by the service control manager.
class Installation {
 public:
  Installation() {
    setenv("ORVIK_SCM_DIR", scm_.path().c_str(), 1);
    std::filesystem::copy_file(ORVIK_CAMERA_SERVICE_BINARY, folder_ / "orvikCameraService");
    std::filesystem::copy_file(ORVIK_CAMERA_APP_HELPER, folder_ / "camera_app_helper");
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::wstring path = L"\"" + (folder_ / "orvikCameraService").wstring() + L"\"";
    service_ = CreateServiceW(manager_, L"orvikService", L"orvik Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, L"", nullptr,
                              nullptr);
    EXPECT_NE(service_, nullptr);
  }
  ~Installation() {
    StopService();
    DeleteService(service_);
    CloseServiceHandle(service_);
    CloseServiceHandle(manager_);
    unsetenv("ORVIK_SCM_DIR");
  }
  void StartService() {
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    SERVICE_STATUS status{};
    ASSERT_TRUE(orvik::testing::Eventually([&] {
      return QueryServiceStatus(service_, &status) && status.dwCurrentState == SERVICE_RUNNING;
    }));
  }
  // A service left running would hold the ports and the pipe for the next installation.
  void StopService() {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service_, &status) || status.dwCurrentState == SERVICE_STOPPED) return;
    EXPECT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_TRUE(orvik::testing::Eventually([&] {
      return QueryServiceStatus(service_, &status) && status.dwCurrentState == SERVICE_STOPPED;
    })) << "the service stops";
  }
  // The service's process ends without stopping, as when it crashes or is killed.
  void KillService() {
    const DWORD pid = winstub::testing::ServiceProcessId(L"orvikService");
    ASSERT_NE(pid, 0u);
    kill(static_cast<pid_t>(pid), SIGKILL);
    SERVICE_STATUS status{};
    ASSERT_TRUE(orvik::testing::Eventually([&] {
      return QueryServiceStatus(service_, &status) && status.dwCurrentState == SERVICE_STOPPED;
    }));
  }
  std::string AppHelper() const { return (folder_ / "camera_app_helper").string(); }

 private:
  orvik::testing::TempDir scm_;
  orvik::testing::TempDir folder_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// The camera client in a child process, driven over its stdin and stdout.
class AppProcess {
 public:
  explicit AppProcess(const std::string& helper) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(helper.c_str(), helper.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      std::string partial;
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        partial.append(buffer, static_cast<size_t>(n));
        size_t eol;
        while ((eol = partial.find('\n')) != std::string::npos) {
          std::lock_guard lock(mutex_);
          lines_.push_back(partial.substr(0, eol));
          partial.erase(0, eol + 1);
          changed_.notify_all();
        }
      }
      close(fd);
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~AppProcess() { Quit(); }

  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (stdin_ >= 0) {
      EXPECT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
  }
  // The first line starting with `prefix` (searched from the start), or empty after the time-out.
  std::string WaitLine(const std::string& prefix, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, timeout, [&] {
      for (auto& l : lines_)
        if (l.rfind(prefix, 0) == 0) {
          found = l;
          return true;
        }
      return ended_;
    });
    return found;
  }
  // What the client printed so far (the camera's log lines among it), for a failure's message.
  std::string Transcript() {
    std::lock_guard lock(mutex_);
    std::string text;
    const size_t from = lines_.size() > 300 ? lines_.size() - 300 : 0;
    for (size_t i = from; i < lines_.size(); ++i) text += "\n  " + lines_[i];
    return text;
  }
  void Quit() {
    if (pid_ <= 0) return;
    Command("quit");
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ADD_FAILURE() << "the camera client did not end";
    }
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

constexpr int kW = 1280, kH = 720;

// The frame number of a pattern frame (Y = x + 2y + 3n mod 256, U = 60, V = 200) in an I420
// frame, or -1 when the frame is not one.
int PatternNumber(const Frame& f) {
  const size_t luma = static_cast<size_t>(kW) * kH;
  if (f.data.size() != luma * 3 / 2) return -1;
  const int n = (171 * f.data[0]) & 0xFF;  // 171 = 3^-1 mod 256
  for (int y = 0; y < kH; y += 7)
    for (int x = 0; x < kW; ++x)
      if (f.data[static_cast<size_t>(y) * kW + x] != ((x + 2 * y + 3 * n) & 0xFF)) return -1;
  if (f.subtype == MFVideoFormat_NV12) {
    for (size_t i = luma; i < f.data.size(); i += 2 * 97)
      if (f.data[i] != 60 || f.data[i + 1] != 200) return -1;
    return n;
  }
  for (size_t i = luma; i < luma + luma / 4; i += 97)
    if (f.data[i] != 60) return -1;
  for (size_t i = luma + luma / 4; i < f.data.size(); i += 97)
    if (f.data[i] != 200) return -1;
  return n;
}

bool LooksLikeTheLandingPicture(const Frame& f) {
  if (f.data.size() != static_cast<size_t>(kW) * kH * 3 / 2) return false;
  BYTE lo = 255, hi = 0;
  for (size_t i = 0; i < static_cast<size_t>(kW) * kH; i += 13) {
    lo = std::min(lo, f.data[i]);
    hi = std::max(hi, f.data[i]);
  }
  return lo < 60 && hi > 200;
}

class VirtualCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = winstub::testing::LiveSharedObjectCount();
    installation_.StartService();
    std::string error;
    server_ = FrameServer::Load(ORVIK_MEDIA_SOURCE_LIBRARY, &error);
    ASSERT_TRUE(server_) << error;
    ASSERT_EQ(server_->Activate(), S_OK);
    ASSERT_EQ(server_->SelectFormat(1), S_OK);  // 1280x720 I420: the producer's NV12 is converted
  }
  // Waits for a frame that `accept` takes, dropping others.
  template <class F>
  bool WaitFor(F accept, Frame* out = nullptr, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    Frame f;
    while (std::chrono::steady_clock::now() < until) {
      if (!server_->WaitFrame(&f, 200ms)) continue;
      if (accept(f)) {
        if (out) *out = std::move(f);
        return true;
      }
    }
    return false;
  }
  std::unique_ptr<AppProcess> App() { return std::make_unique<AppProcess>(installation_.AppHelper()); }

  Installation installation_;
  size_t baseline_ = 0;
  std::unique_ptr<FrameServer> server_;
};

TEST_F(VirtualCamera, LandingThenProducerFramesThenLandingAgain) {
  ASSERT_EQ(server_->Start(), S_OK);
  Frame first, second;
  ASSERT_TRUE(server_->WaitFrame(&first, 5s));
  ASSERT_TRUE(server_->WaitFrame(&second, 5s));
  EXPECT_TRUE(LooksLikeTheLandingPicture(first));
  EXPECT_EQ(first.data, second.data);
  EXPECT_TRUE(second.tokenMatched);
  EXPECT_EQ(second.duration, 5'000'000);
  EXPECT_GE(second.received - first.received, 4'500'000) << "landing frames come at 2 per second";

  // The application side connects.
  auto app = App();
  EXPECT_EQ(app->WaitLine("procid "), "procid " + std::to_string(getpid()));
  const std::string connected = app->WaitLine("connected ");
  ASSERT_EQ(connected.size(), std::string("connected ").size() + 38) << connected;
  EXPECT_EQ(app->WaitLine("active "), "active 1280 720 30");
  EXPECT_FALSE(app->WaitLine("log ").empty());

  app->Command("frames 90 1280 720");
  Frame a, b;
  ASSERT_TRUE(WaitFor([](const Frame& f) { return PatternNumber(f) >= 0; }, &a)) << "producer frames replace the landing";
  ASSERT_TRUE(WaitFor([&](const Frame& f) { return PatternNumber(f) >= 0 && PatternNumber(f) != PatternNumber(a); }, &b))
      << "the pattern moves";
  EXPECT_TRUE(b.duration == 333'333 || b.duration == 416'666) << "30 frames per second, or 24 on a slow machine";
  EXPECT_FALSE(app->WaitLine("sent ", 10s).empty());

  // Disconnecting brings the landing picture back.
  app->Quit();
  app.reset();
  EXPECT_TRUE(WaitFor([&](const Frame& f) { return f.data == first.data; }));

  // A second connection; stopping the stream sends StreamDisposed with the stream's session id
  // (a "lost" line, an end the client made up when the channel dropped, does not count).
  app = App();
  const std::string again = app->WaitLine("connected ");
  EXPECT_EQ(again, connected) << "one session id per stream";
  EXPECT_EQ(app->WaitLine("procid "), "procid " + std::to_string(getpid()));
  // The first frames of a connection go while its pool is made, which takes a while on a loaded
  // machine: the client sends a second of frames at a time until one arrives.
  bool arrived = false;
  for (int second = 0; second < 15 && !arrived; ++second) {
    app->Command("frames 30 1280 720");
    arrived = WaitFor([](const Frame& f) { return PatternNumber(f) >= 0; }, nullptr, 1500ms);
  }
  EXPECT_TRUE(arrived) << app->Transcript();
  ASSERT_EQ(server_->Stop(), S_OK);
  const std::string disposed = app->WaitLine("disposed ");
  EXPECT_EQ(disposed.substr(0, 9 + 38), "disposed " + connected.substr(10)) << app->Transcript();
  app->Quit();

  ASSERT_EQ(server_->Shutdown(), S_OK);
  EXPECT_EQ(server_->CanUnloadNow(), S_OK);
  EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), baseline_) << "every section went away";
}

// The three processes in different orders, on the memory path and the texture path; the service
// killed and started again mid-stream.
class ThreeProcesses : public ::testing::Test {
 protected:
  template <class F>
  static bool WaitFor(FrameServer& server, F accept, std::chrono::milliseconds timeout = 15s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    Frame f;
    while (std::chrono::steady_clock::now() < until) {
      if (server.WaitFrame(&f, 200ms) && accept(f)) return true;
    }
    return false;
  }
  static std::unique_ptr<FrameServer> Camera(bool gpu, DWORD format) {
    std::string error;
    auto server = FrameServer::Load(ORVIK_MEDIA_SOURCE_LIBRARY, &error);
    EXPECT_TRUE(server) << error;
    if (!server) return nullptr;
    EXPECT_EQ(server->Activate(), S_OK);
    if (gpu) {
      EXPECT_EQ(server->UseDeviceManager(), S_OK);
    }
    EXPECT_EQ(server->SelectFormat(format), S_OK);
    EXPECT_EQ(server->Start(), S_OK);
    return server;
  }
  Installation installation_;
};

TEST_F(ThreeProcesses, FramesArriveWhateverStartsFirst) {
  setenv("ORVIK_DXGI_ADAPTERS", "Test GPU,0x10de,0x2520,0,1", 1);
  struct Case {
    const char* order;  // s: service, a: application, c: camera
    bool gpu;
    DWORD format;       // 0: 1280x720 NV12, 1: 1280x720 I420
  };
  for (const Case& c : {Case{"sac", false, 1}, Case{"cas", false, 0}, Case{"acs", true, 0}, Case{"sca", true, 1}}) {
    SCOPED_TRACE(std::string(c.order) + (c.gpu ? " textures" : " memory") + (c.format ? " I420" : " NV12"));
    std::unique_ptr<FrameServer> camera;
    std::unique_ptr<AppProcess> app;
    for (const char* p = c.order; *p; ++p) {
      if (*p == 's') installation_.StartService();
      if (*p == 'a') app = std::make_unique<AppProcess>(installation_.AppHelper());
      if (*p == 'c') camera = Camera(c.gpu, c.format);
    }
    ASSERT_TRUE(camera);
    ASSERT_FALSE(app->WaitLine("procid ").empty());
    app->Command("frames 300 1280 720");
    EXPECT_TRUE(WaitFor(*camera, [](const Frame& f) { return PatternNumber(f) >= 0; }))
        << "the producer's frames" << app->Transcript();
    app->Quit();
    ASSERT_EQ(camera->Stop(), S_OK);
    camera->Shutdown();
    installation_.StopService();
  }
  unsetenv("ORVIK_DXGI_ADAPTERS");
}

TEST_F(ThreeProcesses, ServiceRestartMidStreamRecoversWithoutTheOthers) {
  setenv("ORVIK_DXGI_ADAPTERS", "Test GPU,0x10de,0x2520,0,1", 1);
  for (bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "textures" : "memory");
    installation_.StartService();
    auto camera = Camera(gpu, 1);
    ASSERT_TRUE(camera);
    AppProcess app(installation_.AppHelper());
    ASSERT_FALSE(app.WaitLine("procid ").empty());
    app.Command("frames 450 1280 720");
    ASSERT_TRUE(WaitFor(*camera, [](const Frame& f) { return PatternNumber(f) >= 0; }));
    installation_.KillService();
    // The pool outlives the service that made it.
    int last = -1;
    EXPECT_TRUE(WaitFor(*camera, [&](const Frame& f) {
      const int n = PatternNumber(f);
      const bool moved = n >= 0 && last >= 0 && n != last;
      if (n >= 0) last = n;
      return moved;
    }));
    installation_.StartService();
    // The camera starts its stream again: a new connection gets its pool from the new service.
    ASSERT_EQ(camera->Stop(), S_OK);
    ASSERT_EQ(camera->Start(), S_OK);
    EXPECT_TRUE(WaitFor(*camera, [](const Frame& f) { return PatternNumber(f) >= 0; })) << "frames after the restart";
    EXPECT_FALSE(app.WaitLine("sent ", 30s).empty());
    app.Quit();
    ASSERT_EQ(camera->Stop(), S_OK);
    camera->Shutdown();
    installation_.StopService();
  }
  unsetenv("ORVIK_DXGI_ADAPTERS");
}

TEST_F(VirtualCamera, ConnectAndDisconnectDuringStartAndStopEndsCleanly) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto app = App();
    if (round % 2 == 0) app->WaitLine("ready");
    ASSERT_EQ(server_->Start(), S_OK);
    app->Command("frames 20 1280 720");
    if (round % 3 == 0) app->Quit();  // gone while the stream runs
    std::this_thread::sleep_for(std::chrono::milliseconds(60 * round));
    ASSERT_EQ(server_->Stop(), S_OK);
    app->Quit();
  }
  ASSERT_EQ(server_->Shutdown(), S_OK);
  EXPECT_EQ(server_->CanUnloadNow(), S_OK);
  // A FrameBuffer still on its way when a stream stops never reaches the camera, and its
  // duplicated handle cannot be closed there; every section the camera did receive is gone.
  auto leaked = [&] {
    return winstub::testing::LiveSharedObjectCount() > baseline_ + winstub::testing::PendingDuplicatedHandleCount();
  };
  for (int i = 0; i < 500 && leaked(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(leaked()) << "no section leaks: " << winstub::testing::LiveSharedObjectCount() << " live, "
                         << winstub::testing::PendingDuplicatedHandleCount() << " undelivered";
  EXPECT_TRUE(server_->Unload());
}

}  // namespace
