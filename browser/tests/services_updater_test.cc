/*
 * Runs AppUpdaterService against a loopback HTTPS server that plays the update host. The fixture
 * redirects the host name to the server, makes its own certificate authority the trusted one and
 * moves the temporary folder into a test directory; Publish then offers build information, an
 * installer and a detached signature. The tests follow an update from the version check through
 * download, signature check and cancelling to launching the installer, and look at callbacks,
 * requested paths and files on disk. Callbacks arrive on a download thread, so tests wait for a
 * promise or for the updater's destructor before reading the results.
 */
#include <gtest/gtest.h>

#include <wininet.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/app_updater_service.h"
#include "browser/app_version.h"
#include "testing/eventually.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificate_authority.h"
#include "win/testing/shell_testing.h"
#include "win/testing/wininet_testing.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using orvik::testing::LoopbackHttpServer;
using orvik::testing::TestCertificateAuthority;

// Must stay the same name as the wide literal in the redirects; otherwise requests would miss the
// loopback server.
constexpr char kHost[] = "updates.orvik.test";
constexpr char kPublisher[] = "orvik Publisher";

// UTF-16LE with a byte-order mark.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    // Appending a zero byte to each character is correct for ASCII only: "{" becomes 7B 00.
    out += c;
    out += '\0';
  }
  return out;
}

std::string BuildInfo(AppVersion v, const std::string& file) {
  // The file name is inserted as it is, so a name with quotes or backslashes has to be passed
  // already escaped for JSON.
  return Utf16(R"({"build":{"Major":)" + std::to_string(v.major) + R"(,"Minor":)" + std::to_string(v.minor) +
               R"(,"Build":)" + std::to_string(v.build) + R"(,"Revision":)" + std::to_string(v.revision) +
               R"(},"fileName":")" + file + R"("})");
}

AppVersion Next(AppVersion v) {
  // Raising the major part makes the result newer whatever the other parts are.
  ++v.major;
  return v;
}

// An update server on loopback HTTPS with build information, an installer and its signature.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVIK_UPDATE_SERVER_HOST", kHost, 1);
    setenv("ORVIK_UPDATE_PUBLISHER_NAME", kPublisher, 1);
    // The certificate has to be on disk before the two settings below name it as the trusted
    // authority.
    authority_.WriteCertificate(dir_ / "ca.pem");
    setenv("ORVIK_TRUSTED_ROOTS", (dir_ / "ca.pem").c_str(), 1);
    winstub::testing::SetInternetTestAuthority((dir_ / "ca.pem").string());
    // The updater keeps using the normal host name and default HTTPS port; only the connection is
    // led to the server's own port.
    winstub::testing::RedirectInternetHost(L"updates.orvik.test", INTERNET_DEFAULT_HTTPS_PORT, server_.port());
    winstub::testing::ResetInternetCallCounts();
    winstub::testing::SetInternetRecording(true);
    // The folder must exist before TMPDIR points to it, as downloads are written there. This gives
    // Downloaded() a known path and keeps runs apart.
    fs::create_directories(dir_ / "tmp");
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    installer_ = std::string(2050, 'x');
    // 7 and 256 share no factor, so the bytes run through all 256 values, zeros included. A
    // download path that treated the data as text would damage it.
    for (std::size_t i = 0; i < installer_.size(); ++i) installer_[i] = static_cast<char>(i * 7);
  }
  void TearDown() override {
    winstub::ResetShell();
    winstub::testing::ClearInternetRedirects();
    winstub::testing::SetInternetRecording(false);
    winstub::testing::SetInternetTestAuthority(std::nullopt);
    for (const char* name : {"ORVIK_UPDATE_SERVER_HOST", "ORVIK_UPDATE_PUBLISHER_NAME", "ORVIK_TRUSTED_ROOTS"})
      unsetenv(name);
    // An unset TMPDIR was saved as an empty string, so empty means that the variable has to be
    // removed again.
    if (old_tmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }
  // Serves installer_ as it is at the time of the call. A test that changes the installer must do
  // so before this call and before Signed, or content and signature will not match.
  void Publish(const std::string& info, const std::string& signature) {
    server_.Serve("/windows-hybrid/prod/build-info.json", LoopbackHttpServer::Response{200, "application/json", info, {}});
    server_.Serve("/windows-hybrid/prod/setup.exe", LoopbackHttpServer::Response{200, "application/octet-stream", installer_, {}});
    server_.Serve("/windows-hybrid/prod/setup.exe.p7s",
                  LoopbackHttpServer::Response{200, "application/octet-stream", signature, {}});
  }
  std::string Signed(const std::string& name) { return SignDetached(authority_.IssueSigner(name), installer_); }
  // Paths the server was asked for, oldest first.
  static std::vector<std::string> RequestedPaths() {
    std::vector<std::string> paths;
    for (const auto& request : winstub::testing::InternetRequests()) paths.push_back(request.path);
    return paths;
  }

  // Every call is kept, not just the last, so that a completion reported twice or a surplus
  // progress step is noticed.
  struct Outcome {
    std::vector<bool> done;
    std::vector<int> progress;
  };
  Outcome Download(AppUpdaterService& updater) {
    Outcome outcome;
    // The promise also orders the threads: the outcome is filled in on the download thread and
    // read here only after set_value. The callbacks refer to locals of this function, so it must
    // not return before the download has ended.
    std::promise<void> finished;
    updater.DownloadCurrentChannelAsync(
        [&](bool ok) {
          outcome.done.push_back(ok);
          finished.set_value();
        },
        [&](std::int32_t percent) { outcome.progress.push_back(percent); });
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(std::future_status::ready, finished.get_future().wait_for(std::chrono::seconds(20)));
    return outcome;
  }
  fs::path Downloaded() const { return dir_ / "tmp" / "setup.exe"; }

  orvik::testing::TempDir dir_;
  TestCertificateAuthority authority_;
  // Initialized from authority_, which therefore has to be declared before it.
  LoopbackHttpServer server_{authority_, {kHost}};
  std::string installer_;
  std::string old_tmpdir_;
};

TEST_F(UpdaterTest, ComparesTheServerBuildWithTheRunningVersion) {
  const AppVersion running = GetExecutableVersion();
  AppVersion revision = running;
  // The smallest possible step, raising only the last part, must already count as an update.
  ++revision.revision;
  AppVersion older = running;
  // A major version of 0 cannot be lowered. The build then differs only by its minor 99 and is
  // newer if the running minor is below that, which the expectation in the table works out.
  // Otherwise 99 shows that a high minor does not outweigh a lower major.
  older.major = running.major == 0 ? 0 : running.major - 1;
  older.minor = 99;
  struct Case {
    std::string info;
    bool available;
  } cases[] = {
      {BuildInfo(Next(running), "setup.exe"), true},
      {BuildInfo(revision, "setup.exe"), true},
      {BuildInfo(running, "setup.exe"), false},
      {BuildInfo(older, "setup.exe"), running.major == 0 ? running.minor < 99 : false},
      // UTF-8 text is no build information.
      {R"({"build":{"Major":99},"fileName":"setup.exe"})", false},
  };
  for (const Case& c : cases) {
    // No signature is needed here, since this test only checks for an update and downloads
    // nothing.
    Publish(c.info, "");
    AppUpdaterService updater;
    EXPECT_EQ(c.available, updater.IsUpdateAvailable()) << c.info.size();
  }
  const auto requests = winstub::testing::InternetRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ("GET", requests[0].verb);
  EXPECT_EQ("/windows-hybrid/prod/build-info.json", requests[0].path);
  // Compared for equality, so an additional flag fails the test just as a missing one does.
  EXPECT_EQ(static_cast<DWORD>(INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_AUTH |
                               INTERNET_FLAG_PRAGMA_NOCACHE),
            requests[0].flags);
}

TEST_F(UpdaterTest, SignedInstallerIsDownloadedWithProgress) {
  Publish(BuildInfo(Next(GetExecutableVersion()), "setup.exe"), Signed(kPublisher));
  AppUpdaterService updater;
  ASSERT_TRUE(updater.IsUpdateAvailable());
  const Outcome outcome = Download(updater);
  EXPECT_EQ(std::vector<bool>{true}, outcome.done);
  // The installer has 2050 bytes and progress is reported per 1025: 1025 of 2050 is 50, and 2050
  // of 2050 is 100.
  EXPECT_EQ((std::vector<int>{50, 100}), outcome.progress);
  EXPECT_EQ(Downloaded().wstring(), updater.GetLocalPath());
  EXPECT_EQ(installer_, orvik::testing::ReadFile(Downloaded()));
}

TEST_F(UpdaterTest, InstallerThatDoesNotVerifyIsDeleted) {
  // An authority of its own that is not in ca.pem. Its signer carries the expected publisher name,
  // so the name alone must not be enough.
  TestCertificateAuthority stranger;
  std::string tampered = installer_;
  // Each row breaks one condition and leaves the others intact where it can, so a check that is
  // dropped shows up under its own label.
  struct Case {
    const char* what;
    std::string signature;
  } cases[] = {
      {"no signature", ""},
      {"another publisher", Signed("Someone Else")},
      {"untrusted authority", SignDetached(stranger.IssueSigner(kPublisher), installer_)},
      {"other content", SignDetached(authority_.IssueSigner(kPublisher), installer_ + "!")},
      {"not a signer certificate", SignDetached(authority_.IssueServer({"x.test"}), installer_)},
  };
  for (const Case& c : cases) {
    Publish(BuildInfo(Next(GetExecutableVersion()), "setup.exe"), c.signature);
    AppUpdaterService updater;
    const Outcome outcome = Download(updater);
    EXPECT_EQ(std::vector<bool>{false}, outcome.done) << c.what;
    // The installer itself arrives completely, so its absence shows that it was removed after the
    // failed check.
    EXPECT_FALSE(fs::exists(Downloaded())) << c.what;
  }
  // Without a configured publisher nothing is accepted.
  unsetenv("ORVIK_UPDATE_PUBLISHER_NAME");
  Publish(BuildInfo(Next(GetExecutableVersion()), "setup.exe"), Signed(kPublisher));
  // The signature would be accepted with the name configured; only the missing setting makes this
  // download fail.
  AppUpdaterService updater;
  EXPECT_EQ(std::vector<bool>{false}, Download(updater).done);
  EXPECT_FALSE(fs::exists(Downloaded()));
}

TEST_F(UpdaterTest, CancelEndsWithOneFailureAndNoMoreProgress) {
  // Twenty steps of 1025 bytes, 5 percent each. Cancelling at the third, at 15 percent, leaves 17
  // steps that must not be reported.
  installer_ = std::string(1025 * 20, 'a');
  Publish(BuildInfo(Next(GetExecutableVersion()), "setup.exe"), Signed(kPublisher));
  AppUpdaterService updater;
  ASSERT_TRUE(updater.IsUpdateAvailable());
  std::vector<bool> done;
  std::vector<int> progress;
  std::promise<void> finished;
  updater.DownloadCurrentChannelAsync(
      [&](bool ok) {
        done.push_back(ok);
        finished.set_value();
      },
      [&](std::int32_t percent) {
        progress.push_back(percent);
        // Cancels from inside the progress callback, so CancelDownload must not wait for the
        // download that is calling it.
        if (progress.size() == 3) updater.CancelDownload();
      });
  ASSERT_EQ(std::future_status::ready, finished.get_future().wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(std::vector<bool>{false}, done);
  EXPECT_EQ(3u, progress.size());
  EXPECT_FALSE(fs::exists(Downloaded()));
}

// Progress comes while the installer is still arriving, and a cancel ends a download whose
// server has stalled at once: done(false) once, no more progress, nothing left behind.
TEST_F(UpdaterTest, ProgressIsLiveAndCancelEndsAStalledDownload) {
  // A hundred steps, of which the server hands out ten (10 * 1025 bytes) before it stalls, so
  // exactly ten progress calls can arrive.
  installer_ = std::string(100 * 1025, 'i');
  Publish(BuildInfo(Next(GetExecutableVersion()), "setup.exe"), Signed(kPublisher));
  // Holds the rest of the installer back until the test ends; shared with the server's thread.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void Open() {
      {
        // The flag changes under the mutex so that a waiter cannot miss the notification between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
      }
      cv.notify_all();
    }
  };
  // Shared ownership keeps the gate alive for the server's thread even if this function has
  // already returned.
  auto gate = std::make_shared<Gate>();
  server_.ServePaused("/windows-hybrid/prod/setup.exe",
                      LoopbackHttpServer::Response{200, "application/octet-stream", installer_, {}}, 10 * 1025, [gate] {
                        std::unique_lock<std::mutex> lock(gate->mutex);
                        // The predicate covers a gate opened early and spurious wake-ups. The 30
                        // seconds exceed the 10 allowed for the cancel below, so the stall cannot
                        // end in time to be mistaken for a successful cancel.
                        gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
                      });
  // Declared before the updater and so destroyed after it: the gate stays shut until the updater
  // is gone, and it opens even when an assertion leaves the test early.
  struct OpenAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->Open(); }
  } open_at_end{gate};

  AppUpdaterService updater;
  ASSERT_TRUE(updater.IsUpdateAvailable());
  // Atomic because the test reads the counters while the download thread is still raising them.
  std::atomic<int> progress_calls{0};
  std::atomic<int> done_calls{0};
  std::promise<bool> finished;
  updater.DownloadCurrentChannelAsync(
      [&](bool ok) {
        // Only the first call fulfils the promise, since a second set_value would throw. Further
        // calls are counted and fail the comparison with 1 below.
        if (done_calls++ == 0) finished.set_value(ok);
      },
      [&](std::int32_t) { ++progress_calls; });
  // Reaching ten while the server still holds the rest back proves that progress is not saved up
  // until the end.
  ASSERT_TRUE(orvik::testing::Eventually([&] { return progress_calls == 10; }));
  updater.CancelDownload();
  auto result = finished.get_future();
  ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(10)));
  EXPECT_FALSE(result.get());
  EXPECT_EQ(10, progress_calls);
  EXPECT_EQ(1, done_calls);
  EXPECT_FALSE(fs::exists(Downloaded()));
}

// The check on the caller's thread while a channel change fetches on the download thread.
TEST_F(UpdaterTest, CheckWhileAChannelDownloadFetches) {
  Publish(BuildInfo(Next(GetExecutableVersion()), "setup.exe"), Signed(kPublisher));
  // Different content from the production installer, so the final comparison shows which channel's
  // file was saved.
  const std::string beta_installer = "beta " + installer_;
  server_.Serve("/windows-hybrid/beta/build-info.json",
                LoopbackHttpServer::Response{200, "application/json",
                                             BuildInfo(Next(Next(GetExecutableVersion())), "setup-beta.exe"), {}});
  server_.Serve("/windows-hybrid/beta/setup-beta.exe",
                LoopbackHttpServer::Response{200, "application/octet-stream", beta_installer, {}});
  server_.Serve("/windows-hybrid/beta/setup-beta.exe.p7s",
                LoopbackHttpServer::Response{200, "application/octet-stream",
                                             SignDetached(authority_.IssueSigner(kPublisher), beta_installer), {}});
  AppUpdaterService updater;
  std::promise<bool> finished;
  updater.DownloadAsync(L"beta", [&](bool ok) { finished.set_value(ok); }, nullptr);
  // These checks read the production channel while the beta fetch may be under way. Each must get
  // its own answer, and none may replace the file name the download is using, which the path check
  // below confirms.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(updater.IsUpdateAvailable());
  auto result = finished.get_future();
  ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(result.get());
  EXPECT_EQ((dir_ / "tmp" / "setup-beta.exe").wstring(), updater.GetLocalPath());
  EXPECT_EQ(beta_installer, orvik::testing::ReadFile(dir_ / "tmp" / "setup-beta.exe"));
}

TEST_F(UpdaterTest, FileNamesThatLeaveTheFolderAreRefused) {
  // Covers parent steps, both kinds of separator, an absolute path, a leading dot and the empty
  // name.
  for (const char* name : {"../setup.exe", "..\\\\setup.exe", "/tmp/setup.exe", "a/b.exe", ".hidden", ""}) {
    EXPECT_FALSE(AppUpdaterService::IsSafeFileName(std::wstring(name, name + std::strlen(name)))) << name;
  }
  // Dots, dashes and parentheses inside a plain name are allowed.
  EXPECT_TRUE(AppUpdaterService::IsSafeFileName(L"orvik-setup-2.5.0(x64).exe"));
  Publish(BuildInfo(Next(GetExecutableVersion()), "../setup.exe"), Signed(kPublisher));
  // Needs no lock: it is read only after the block below has destroyed the updater and so waited
  // for its task.
  bool called = false;
  {
    AppUpdaterService updater;
    // The version alone decides availability. The refused name shows as an empty GetFileName, and
    // the download then ends without calling back.
    EXPECT_TRUE(updater.IsUpdateAvailable());
    EXPECT_EQ(L"", updater.GetFileName());
    updater.DownloadCurrentChannelAsync([&](bool) { called = true; }, nullptr);
  }  // waits for the download task
  EXPECT_FALSE(called);
  // This is where "../setup.exe" would land when resolved from the temporary folder.
  EXPECT_FALSE(fs::exists(dir_ / "setup.exe"));
  // The search also matches ".exe.p7s", so neither the installer nor its signature may have been
  // requested.
  for (const auto& request : winstub::testing::InternetRequests()) EXPECT_EQ(std::string::npos, request.path.find(".exe"));
}

TEST_F(UpdaterTest, FailingSendIsTriedElevenTimes) {
  // A server that is started and destroyed at once leaves a port nobody listens on, so connecting
  // to it fails.
  int closed_port;
  {
    LoopbackHttpServer gone;
    closed_port = gone.port();
  }
  // Takes the place of the redirect SetUp made for the same host and port.
  winstub::testing::RedirectInternetHost(L"updates.orvik.test", INTERNET_DEFAULT_HTTPS_PORT,
                                         static_cast<WORD>(closed_port));
  ::testing::internal::CaptureStdout();
  AppUpdaterService updater;
  EXPECT_FALSE(updater.IsUpdateAvailable());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // One first attempt and ten repeats. The error dialog function is called between attempts, hence
  // 10 calls for 11 sends.
  EXPECT_EQ(11, winstub::testing::GetInternetCallCounts().send_requests);
  EXPECT_EQ(10, winstub::testing::GetInternetCallCounts().error_dialogs);
  EXPECT_NE(std::string::npos, out.find("HttpSendRequest error : (12029)"));
}

TEST_F(UpdaterTest, ChannelChangeDownloadsWhatThatChannelNames) {
  const std::string beta_installer = "beta " + installer_;
  const std::string beta_signature = SignDetached(authority_.IssueSigner(kPublisher), beta_installer);
  // The order is part of the expectation: build information first, then the installer it names,
  // then the signature of that installer.
  const std::vector<std::string> beta_download = {"/windows-hybrid/beta/build-info.json",
                                                  "/windows-hybrid/beta/setup-beta.exe",
                                                  "/windows-hybrid/beta/setup-beta.exe.p7s"};
  // An empty done list means that the callback must not run at all, which differs from a reported
  // failure, {false}.
  struct Case {
    const char* what;
    LoopbackHttpServer::Response beta_info;
    std::vector<bool> done;
    std::vector<std::string> paths;  // asked for after the start-up check
  } cases[] = {
      {"newer beta", {200, "application/json", BuildInfo(Next(Next(GetExecutableVersion())), "setup-beta.exe"), {}},
       {true}, beta_download},
      {"beta not newer", {200, "application/json", BuildInfo(GetExecutableVersion(), "setup-beta.exe"), {}}, {},
       {"/windows-hybrid/beta/build-info.json"}},
      // The start-up check's file name must not be looked for in the beta channel.
      {"no beta build information", {404, "text/plain", "", {}}, {}, {"/windows-hybrid/beta/build-info.json"}},
  };
  for (const Case& c : cases) {
    Publish(BuildInfo(Next(GetExecutableVersion()), "setup.exe"), Signed(kPublisher));
    server_.Serve("/windows-hybrid/beta/build-info.json", c.beta_info);
    server_.Serve("/windows-hybrid/beta/setup-beta.exe",
                  LoopbackHttpServer::Response{200, "application/octet-stream", beta_installer, {}});
    server_.Serve("/windows-hybrid/beta/setup-beta.exe.p7s",
                  LoopbackHttpServer::Response{200, "application/octet-stream", beta_signature, {}});
    std::vector<bool> done;
    {
      AppUpdaterService updater;
      ASSERT_TRUE(updater.IsUpdateAvailable()) << c.what;
      // Drops the record of the start-up check, so that the paths compared below are only those of
      // the channel change.
      winstub::testing::ResetInternetCallCounts();
      updater.DownloadAsync(L"beta", [&](bool ok) { done.push_back(ok); }, nullptr);
    }  // waits for the download task
    EXPECT_EQ(c.done, done) << c.what;
    EXPECT_EQ(c.paths, RequestedPaths()) << c.what;
  }
  // The file comes from the first row. The later rows, which download nothing, must have left it
  // alone.
  EXPECT_EQ(beta_installer, orvik::testing::ReadFile(dir_ / "tmp" / "setup-beta.exe"));

  // Back on the build's own channel, the beta's file name is not taken for it either.
  server_.Serve("/windows-hybrid/beta/build-info.json", cases[0].beta_info);
  // The beta download fills in beta's file name first. The production download after it must fetch
  // build information again, as the expected paths show, instead of asking for setup-beta.exe.
  AppUpdaterService updater;
  std::promise<void> finished;
  updater.DownloadAsync(L"beta", [&](bool) { finished.set_value(); }, nullptr);
  ASSERT_EQ(std::future_status::ready, finished.get_future().wait_for(std::chrono::seconds(20)));
  winstub::testing::ResetInternetCallCounts();
  EXPECT_EQ(std::vector<bool>{true}, Download(updater).done);
  EXPECT_EQ((std::vector<std::string>{"/windows-hybrid/prod/build-info.json", "/windows-hybrid/prod/setup.exe",
                                      "/windows-hybrid/prod/setup.exe.p7s"}),
            RequestedPaths());
  EXPECT_EQ(Downloaded().wstring(), updater.GetLocalPath());
}

TEST_F(UpdaterTest, InstallerIsCheckedAgainBeforeItIsStarted) {
  TestCertificateAuthority stranger;
  // An empty content or signature leaves the downloaded file as it is, so the second row pairs the
  // replaced installer with whatever signature the download left behind.
  struct Case {
    const char* what;
    std::string content;  // written over the verified download; empty keeps it
    std::string signature;
    bool started;
  } cases[] = {
      {"unchanged", "", "", true},
      {"other content", "replaced", "", false},
      {"signed by another publisher", "replaced", SignDetached(authority_.IssueSigner("Someone Else"), "replaced"),
       false},
      {"untrusted authority", "replaced", SignDetached(stranger.IssueSigner(kPublisher), "replaced"), false},
  };
  Publish(BuildInfo(Next(GetExecutableVersion()), "setup.exe"), Signed(kPublisher));
  // With recording on, launching is noted as a call that the test can inspect.
  winstub::SetShellRecording(true);
  for (const Case& c : cases) {
    AppUpdaterService updater;
    // Downloaded anew in each round, because a failed check deletes the installer.
    ASSERT_EQ(std::vector<bool>{true}, Download(updater).done) << c.what;
    if (!c.content.empty()) orvik::testing::WriteFile(Downloaded(), c.content);
    if (!c.signature.empty()) orvik::testing::WriteFile(dir_ / "tmp" / "setup.exe.p7s", c.signature);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.started, updater.LaunchInstaller()) << c.what;
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Taking the calls also empties the record, so the launch of the first row does not count
    // against the rows that expect none.
    const auto calls = winstub::TakeShellExecuteCalls();
    if (c.started) {
      ASSERT_EQ(1u, calls.size()) << c.what;
      EXPECT_EQ(L"open", calls[0].operation);
      EXPECT_EQ(Downloaded().wstring(), calls[0].file);
      EXPECT_EQ(SW_SHOW, calls[0].show_command);
    } else {
      EXPECT_TRUE(calls.empty()) << c.what;
      EXPECT_FALSE(fs::exists(Downloaded())) << c.what;
      EXPECT_NE(std::string::npos, log.find("failed its signature check")) << c.what << ": " << log;
    }
  }
  // Nothing downloaded, nothing to start.
  AppUpdaterService updater;
  // A new updater has downloaded nothing itself and must refuse without reaching the shell.
  EXPECT_FALSE(updater.LaunchInstaller());
  EXPECT_TRUE(winstub::TakeShellExecuteCalls().empty());
}

}  // namespace
}  // namespace orvik
