/*
 * Drives a CameraDriverLink between a fake driver notifier and a fake main context, with CEF's
 * real threads in between. Driver events enter through the notifier's callbacks on short-lived
 * threads, and installation jobs return configured codes from a file thread. The link turns both
 * into states, statuses, analytics and messages, which the context stores as short strings for
 * comparison. The test's own thread is CEF's UI thread, so tasks posted there run only while a
 * test pumps messages; a check made before pumping can miss them.
 */
#include "browser/camera_driver_link.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/app_paths.h"
#include "include/cef_app.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace client {
namespace {

using orvikCamera::implementation::IDriverNotifier;
using orvikCamera::implementation::SessionParams;
using orvikCamera::implementation::StreamParams;

// A notifier whose driver operations answer configured codes, optionally held at a gate.
class FakeNotifier : public IDriverNotifier {
 public:
  // An empty function is a valid argument to the setters and counts as no callback, which is how
  // the tests see that Detach has cleared them.
  void SetSessionCallback(SessionCallback callback) override { session_ = std::move(callback); }
  void SetDisconnectionCallback(SessionCallback callback) override {
    disconnection_ = std::move(callback);
  }
  void SetConnectionCallback(StreamCallback callback) override { connection_ = std::move(callback); }
  std::shared_ptr<orvikCamera::implementation::CameraClient> GetCameraClient() override {
    return nullptr;
  }
  bool SendFrame(const orvikCamera::implementation::Nv12Frame&) override { return false; }
  void SetLogCallback(LogCallback callback) override { log_ = std::move(callback); }

  bool IsVirtualCameraInstalled() override { return installed; }
  std::int32_t InstallVirtualCamera(const std::wstring& folder) override {
    return Job("install", folder, install_result);
  }
  std::int32_t UninstallVirtualCamera(const std::wstring& folder) override {
    return Job("uninstall", folder, uninstall_result);
  }
  // Records the call but does not go through Job, so it returns at once even while jobs are held.
  // OneJobAtATime calls it from the test's thread, which would otherwise block before it could
  // release the gate.
  std::int32_t DriverNeedsUpdate(const std::wstring& folder) override {
    Record("needs-update", folder);
    return needs_update;
  }
  std::int32_t UpdateDriver(const std::wstring& folder) override {
    return Job("update", folder, update_result);
  }

  // Fires a callback from a thread of the camera library, as the real notifier does.
  void FireSession(const char* session_id) {
    SessionParams params{};
    // Copies the terminator too, but no more than the field holds: a braced id of 38 characters
    // takes 39 bytes.
    std::memcpy(params.sessionId, session_id, std::min(std::strlen(session_id) + 1, sizeof(params.sessionId)));
    // Joining at once lets the lambda refer to the local params, and means the callback has
    // returned when this method does. Tasks it posted to the UI thread are still waiting then.
    std::thread([&] { session_(params); }).join();
  }
  void FireConnection(const std::string& app_id) {
    StreamParams params{};
    std::memcpy(params.appId, app_id.c_str(), std::min(app_id.size() + 1, sizeof(params.appId)));
    std::thread([&] { connection_(params); }).join();
  }
  void FireDisconnection(std::uint32_t duration_ms) {
    SessionParams params{};
    const char id[] = "{22222222-2222-2222-2222-222222222222}";
    // The array's size includes its terminator.
    std::memcpy(params.sessionId, id, sizeof(id));
    params.durationMs = duration_ms;
    std::thread([&] { disconnection_(params); }).join();
  }
  void FireLog(const char* text) {
    std::thread([&] { log_(text); }).join();
  }
  bool HasAllCallbacks() const { return session_ && disconnection_ && connection_ && log_; }
  bool HasNoCallbacks() const { return !session_ && !disconnection_ && !connection_ && !log_; }
  // Returns a copy, so a test can still call it after the link has cleared the original.
  StreamCallback connection_callback() const { return connection_; }

  // Call this before the first job starts, since jobs read held_ without a lock.
  void HoldJobs() { gate_ = std::make_shared<std::promise<void>>(); held_ = gate_->get_future().share(); }
  // Needs a preceding HoldJobs and works once for each, as a promise can be set only once. The
  // shared future then stays ready, so later jobs pass straight through.
  void ReleaseJobs() { gate_->set_value(); }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // The defaults describe an installed camera that needs no update and whose jobs succeed.
  bool installed = true;
  std::int32_t install_result = 0;
  std::int32_t uninstall_result = 0;
  std::int32_t update_result = 0;
  std::int32_t needs_update = 0;

 private:
  // The suffix is added only on CEF's blocking file thread, so comparing the text also checks
  // where the call ran.
  void Record(const char* what, const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string(what) + " " + CefString(folder).ToString() +
                     (CefCurrentlyOn(TID_FILE_USER_BLOCKING) ? " file-thread" : ""));
  }
  std::int32_t Job(const char* what, const std::wstring& folder, std::int32_t result) {
    // Recorded before the wait, so a test can see that a job has started while it is still held.
    Record(what, folder);
    // The future is invalid until HoldJobs is called, and jobs then do not wait.
    if (held_.valid()) held_.wait();
    return result;
  }
  SessionCallback session_;
  SessionCallback disconnection_;
  StreamCallback connection_;
  LogCallback log_;
  std::shared_ptr<std::promise<void>> gate_;
  std::shared_future<void> held_;
  // Guards the call list, which the file thread extends while the test reads it.
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Records what the link asks of the main context.
class FakeContext : public CameraDriverLink::Delegate {
 public:
  struct Message {
    std::string name, json;
    bool arg1, arg2, on_ui;
  };
  void EditVirtualCameraClients(
      const std::function<void(std::vector<std::string>&)>& edit) override {
    // The edit runs under the lock, so it must not call back into this context. The report count
    // rises even when the edit leaves the list as it was.
    std::lock_guard<std::mutex> lock(mutex_);
    edit(clients_);
    ++reports_;
  }
  void SetVirtualCameraStateCode(int code, const std::string& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored as the code alone, or as the code and the text: "4", "8 Driver unavailable".
    states_.push_back(std::to_string(code) + (info.empty() ? "" : " " + info));
  }
  void ShowVirtualCameraStatus(int status, const std::wstring& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The suffix appears only away from the UI thread, so every expected status without it also
    // checks the thread.
    statuses_.push_back(std::to_string(status) + (name.empty() ? "" : " " + CefString(name).ToString()) +
                        (CefCurrentlyOn(TID_UI) ? "" : " off-ui"));
  }
  void TrackCameraAppConnected(const std::wstring& app, const std::wstring& session,
                               std::int64_t seconds) override {
    Track("connected " + CefString(app).ToString() + " " + CefString(session).ToString() + " " +
          std::to_string(seconds));
  }
  void TrackCameraAppDisconnected(const std::wstring& app, const std::wstring& session,
                                  std::int64_t seconds) override {
    Track("disconnected " + CefString(app).ToString() + " " + CefString(session).ToString() + " " +
          std::to_string(seconds));
  }
  void TrackVirtualCameraEvent(int kind, const std::wstring& reason) override {
    Track("event " + std::to_string(kind) + (reason.empty() ? "" : " " + CefString(reason).ToString()));
  }
  void SendToMainWindow(CefRefPtr<CefProcessMessage> message) override {
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies the arguments into plain values and notes the thread on which the message was sent.
    messages_.push_back({message->GetName().ToString(), args->GetString(0).ToString(),
                         args->GetBool(1), args->GetBool(2), CefCurrentlyOn(TID_UI)});
  }
  std::shared_ptr<spdlog::logger> GetLogger() override { return log.logger(); }
  bool IsRunning() override { return running; }

  // The accessors return copies taken under the lock, because other threads may add entries while
  // a test compares.
  std::vector<std::string> clients() { std::lock_guard<std::mutex> l(mutex_); return clients_; }
  int reports() { std::lock_guard<std::mutex> l(mutex_); return reports_; }
  std::vector<std::string> states() { std::lock_guard<std::mutex> l(mutex_); return states_; }
  std::vector<std::string> statuses() { std::lock_guard<std::mutex> l(mutex_); return statuses_; }
  std::vector<std::string> analytics() { std::lock_guard<std::mutex> l(mutex_); return analytics_; }
  std::vector<Message> messages() { std::lock_guard<std::mutex> l(mutex_); return messages_; }
  // Leaves the client list and the report count alone, so a client connected before a Clear is
  // still listed after it.
  void Clear() {
    std::lock_guard<std::mutex> l(mutex_);
    states_.clear();
    statuses_.clear();
    analytics_.clear();
    messages_.clear();
    log.Clear();
  }

  orvik::testing::LogCapture log{"orvikdesktoplogger"};
  std::atomic<bool> running{true};

 private:
  // Takes the lock itself, so its callers must not already hold it.
  void Track(std::string what) {
    std::lock_guard<std::mutex> l(mutex_);
    analytics_.push_back(std::move(what));
  }
  std::mutex mutex_;
  std::vector<std::string> clients_;
  int reports_ = 0;
  std::vector<std::string> states_, statuses_, analytics_;
  std::vector<Message> messages_;
};

class CameraDriverLinkTest : public ::testing::Test {
 protected:
  // CEF must be running before the link exists, since the link posts its work to CEF's threads.
  // The cache lies in the temporary directory, so no state carries over between tests.
  void SetUp() override {
    CefSettings settings;
    settings.cache_path = (dir_.path() / "cache").string();
    settings.log_severity = LOGSEVERITY_WARNING;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    notifier_ = std::make_shared<FakeNotifier>();
    link_ = CameraDriverLink::Create(&context_);
    link_->Connect(notifier_);
    link_->ResetRecords();
  }
  void TearDown() override {
    // The test lets go of the link while CEF's threads still exist.
    link_.reset();
    CefShutdown();
  }
  // Runs the UI thread's tasks until `done` holds (or a time limit passes).
  bool PumpUntil(const std::function<bool()>& done) {
    // Up to 5000 rounds with a pause of at least a millisecond give a limit of about five seconds
    // or more. The condition is asked again after each round of messages, so success does not wait
    // for another pause.
    for (int i = 0; i < 5000 && !done(); ++i) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Runs what is queued for the UI thread now (and what that queues in turn).
  void PumpPending() {
    bool flushed = false;
    // Tasks for one thread run in the order they were posted, so once this marker has run,
    // everything queued before it has run too. Tests use this to show that something did not
    // happen.
    CefPostTask(TID_UI, base::OnceClosure([&] { flushed = true; }));
    PumpUntil([&] { return flushed; });
  }
  // Until the installation job's completion has run on the UI thread.
  bool WaitForJob(std::size_t analytics_count) {
    // Counts all analytics since the last Clear. An installation adds two entries, its start and
    // its result; an uninstallation or a driver update adds only its result.
    return PumpUntil([&] { return context_.analytics().size() >= analytics_count; });
  }

  orvik::testing::TempDir dir_;
  // The link keeps a pointer to this context, which is declared earlier and therefore destroyed
  // later.
  FakeContext context_;
  std::shared_ptr<FakeNotifier> notifier_;
  std::shared_ptr<CameraDriverLink> link_;
};

using Strings = std::vector<std::string>;

TEST_F(CameraDriverLinkTest, ConnectAnnouncesEachTimeButListsTheClientOnce) {
  ASSERT_TRUE(notifier_->HasAllCallbacks());
  // The session arrives before any application and is remembered: both connections below are
  // tracked under its id.
  notifier_->FireSession("{11111111-1111-1111-1111-111111111111}");
  notifier_->FireConnection("Zoom");
  notifier_->FireConnection("Zoom");
  ASSERT_TRUE(PumpUntil([&] { return context_.messages().size() == 2 && context_.statuses().size() == 2; }));
  for (const FakeContext::Message& m : context_.messages()) {
    EXPECT_EQ(m.name, "camera_app_connected");
    EXPECT_EQ(m.json, R"({"appID":"Zoom","appName":"windows.hybrid.app"})");
    EXPECT_TRUE(m.arg1);
    EXPECT_FALSE(m.arg2);
    EXPECT_TRUE(m.on_ui);
  }
  EXPECT_EQ(context_.clients(), Strings{"Zoom"});
  // Both connections edit the list, but the second finds "Zoom" already there: two reports, one
  // client.
  EXPECT_EQ(context_.reports(), 2);
  EXPECT_EQ(context_.statuses(), (Strings{"2 Zoom", "2 Zoom"}));
  EXPECT_EQ(context_.analytics(), (Strings{"connected Zoom {11111111-1111-1111-1111-111111111111} 0",
                                           "connected Zoom {11111111-1111-1111-1111-111111111111} 0"}));
  EXPECT_TRUE(link_->IsCameraAppConnected());
  link_->UpdateVirtualCameraStatus();
  EXPECT_EQ(context_.statuses().back(), "2 Zoom");
}

TEST_F(CameraDriverLinkTest, DisconnectReportsWholeSecondsAndTheIdleStatus) {
  notifier_->FireConnection("Teams");
  // 1999 milliseconds count as 1 second, because the fraction is cut off and not rounded.
  notifier_->FireDisconnection(1999);
  ASSERT_TRUE(PumpUntil([&] { return context_.messages().size() == 2 && context_.statuses().size() == 2; }));
  EXPECT_EQ(context_.messages()[1].name, "camera_app_disconnected");
  // The message carries no application id, while the analytics below still name Teams, which the
  // link remembered from the connection. The session id there comes from the disconnection itself.
  EXPECT_EQ(context_.messages()[1].json, R"({"appID":"","appName":"windows.hybrid.app"})");
  EXPECT_TRUE(context_.clients().empty());
  EXPECT_EQ(context_.analytics()[1], "disconnected Teams {22222222-2222-2222-2222-222222222222} 1");
  EXPECT_EQ(context_.statuses()[1], "1");  // installed: standby
  EXPECT_FALSE(link_->IsCameraAppConnected());

  notifier_->installed = false;
  notifier_->FireConnection("Teams");
  notifier_->FireDisconnection(0);
  // Nothing was cleared, so the two new statuses are the third and fourth.
  ASSERT_TRUE(PumpUntil([&] { return context_.statuses().size() == 4; }));
  EXPECT_EQ(context_.statuses()[3], "5");  // needs enabling
  link_->UpdateVirtualCameraStatus();
  EXPECT_EQ(context_.statuses().back(), "5");

  // After shut-down a late disconnection no longer shows the idle status.
  context_.running = false;
  context_.Clear();
  notifier_->FireConnection("Teams");
  notifier_->FireDisconnection(10);
  ASSERT_TRUE(PumpUntil([&] { return context_.messages().size() == 2; }));
  // Gives a wrongly posted idle status the chance to appear before the check. The connection's own
  // status is still shown.
  PumpPending();
  EXPECT_EQ(context_.statuses(), Strings{"2 Teams"});
}

TEST_F(CameraDriverLinkTest, EndCameraAppSessionOnlyWithAConnectedClient) {
  link_->EndCameraAppSession();
  // Without pumping, the checks for emptiness would pass even if a message were queued.
  PumpPending();
  EXPECT_TRUE(context_.messages().empty());
  EXPECT_TRUE(context_.analytics().empty());

  notifier_->FireSession("{33333333-3333-3333-3333-333333333333}");
  notifier_->FireConnection("OBS");
  ASSERT_TRUE(PumpUntil([&] { return context_.messages().size() == 1; }));
  link_->EndCameraAppSession();
  ASSERT_TRUE(PumpUntil([&] { return context_.messages().size() == 2; }));
  EXPECT_EQ(context_.messages()[1].name, "camera_app_disconnected");
  // An ended session is tracked under the id that opened it, with 0 seconds, since no driver event
  // supplied a duration.
  EXPECT_EQ(context_.analytics()[1], "disconnected OBS {33333333-3333-3333-3333-333333333333} 0");
  EXPECT_FALSE(link_->IsCameraAppConnected());
}

TEST_F(CameraDriverLinkTest, NothingReachesTheContextAfterDetach) {
  // The copy stands for a callback already under way when Detach clears the notifier. The link
  // must turn it away by its own state, as the cleared setters cannot stop it.
  IDriverNotifier::StreamCallback late = notifier_->connection_callback();
  link_->Detach();
  EXPECT_TRUE(notifier_->HasNoCallbacks());
  StreamParams params{};
  std::memcpy(params.appId, "Late", 5);
  std::thread([&] { late(params); }).join();
  PumpPending();
  EXPECT_TRUE(context_.messages().empty());
  EXPECT_TRUE(context_.analytics().empty());
  EXPECT_TRUE(context_.clients().empty());
}

TEST_F(CameraDriverLinkTest, DriverLogLinesGoToTheActivityLog) {
  notifier_->FireLog("pool allocated");
  // Checked without pumping: the line is written on the library's thread before the callback
  // returns.
  EXPECT_TRUE(context_.log.Contains(spdlog::level::info, "[camera driver] pool allocated"));
}

// One driver result and everything the context must record for it, in order, from the start of the
// job.
struct JobCase {
  std::int32_t result;
  Strings states;
  Strings statuses;
  Strings analytics;
  std::string error;  // the error line, or empty
};

// Code 0 ends in state 3 and status 1. Code 1 ends in state 0 and status 5 and logs no error.
// Codes 2 and 3 have texts of their own, and 7 stands for a code without one. These three end in
// state 8 and show no second status, so 3 remains the last.
TEST_F(CameraDriverLinkTest, InstallResults) {
  const JobCase cases[] = {
      {0, {"4", "3"}, {"3", "1"}, {"event 2", "event 3"}, ""},
      {1, {"4", "0"}, {"3", "5"}, {"event 2", "event 4"}, ""},
      {2, {"4", "8 Unable to start Driver Manager."}, {"3"},
       {"event 2", "event 5 Unable to start Driver Manager."},
       "Install virtual camera - Unable to start Driver Manager."},
      {3, {"4", "8 Error during installation."}, {"3"},
       {"event 2", "event 5 Error during installation."},
       "Install virtual camera - Error during installation."},
      {7, {"4", "8 Driver unavailable"}, {"3"}, {"event 2", "event 5 Driver unavailable"},
       "Install virtual camera - Driver unavailable"},
  };
  for (const JobCase& c : cases) {
    context_.Clear();
    notifier_->install_result = c.result;
    link_->InstallVirtualCamera(L"/opt/orvik");
    ASSERT_TRUE(WaitForJob(2)) << c.result;
    EXPECT_EQ(context_.states(), c.states) << c.result;
    EXPECT_EQ(context_.statuses(), c.statuses) << c.result;
    EXPECT_EQ(context_.analytics(), c.analytics) << c.result;
    // The fragment occurs in each job's error line, so the count also catches an unexpected or
    // doubled one.
    EXPECT_EQ(context_.log.Count("virtual camera - "), c.error.empty() ? 0u : 1u) << c.result;
    if (!c.error.empty()) {
      EXPECT_TRUE(context_.log.Contains(spdlog::level::err, c.error));
    }
  }
  // The calls are not cleared between cases, so the five cases leave five equal entries.
  EXPECT_EQ(notifier_->calls(), Strings(5, "install /opt/orvik file-thread"));
}

// Code 1 is a failure here, although for an installation it is not. Failures leave status 4 as the
// last one shown, and only code 0 moves on to 5.
TEST_F(CameraDriverLinkTest, UninstallResults) {
  const JobCase cases[] = {
      {0, {"7", "0"}, {"4", "5"}, {"event 6"}, ""},
      {1, {"7", "8 Service not installed or not running"}, {"4"},
       {"event 7 Service not installed or not running"},
       "Uninstall virtual camera - Service not installed or not running"},
      {2, {"7", "8 Service not responding"}, {"4"}, {"event 7 Service not responding"},
       "Uninstall virtual camera - Service not responding"},
      {9, {"7", "8 Driver unavailable"}, {"4"}, {"event 7 Driver unavailable"},
       "Uninstall virtual camera - Driver unavailable"},
  };
  for (const JobCase& c : cases) {
    context_.Clear();
    notifier_->uninstall_result = c.result;
    link_->UninstallVirtualCamera(L"/opt/orvik");
    ASSERT_TRUE(WaitForJob(1)) << c.result;
    // The single analytics entry ends the wait, so whatever is still queued runs before the
    // records are compared.
    PumpPending();
    EXPECT_EQ(context_.states(), c.states) << c.result;
    EXPECT_EQ(context_.statuses(), c.statuses) << c.result;
    EXPECT_EQ(context_.analytics(), c.analytics) << c.result;
    if (!c.error.empty()) {
      EXPECT_TRUE(context_.log.Contains(spdlog::level::err, c.error));
    }
  }
}

TEST_F(CameraDriverLinkTest, WithoutNotifierJobsFailAsTheDriverManagerWould) {
  // This link is never connected to a notifier. It shares the fixture's context, so the same waits
  // and records serve it.
  std::shared_ptr<CameraDriverLink> bare = CameraDriverLink::Create(&context_);
  EXPECT_FALSE(bare->IsVirtualCameraInstalled());
  bare->InstallVirtualCamera(L"x");
  ASSERT_TRUE(WaitForJob(2));
  // The same outcome as installation code 2; the uninstallation below matches code 1.
  EXPECT_EQ(context_.states().back(), "8 Unable to start Driver Manager.");
  context_.Clear();
  bare->UninstallVirtualCamera(L"x");
  ASSERT_TRUE(WaitForJob(1));
  PumpPending();
  EXPECT_EQ(context_.states().back(), "8 Service not installed or not running");
  // Not installed without a notifier: no update is asked for.
  context_.Clear();
  bare->CheckVirtualCameraDriverUpdate(true);
  EXPECT_EQ(context_.states(), Strings{"0"});
}

TEST_F(CameraDriverLinkTest, OneJobAtATime) {
  // Must come before the first job, or the installation could finish before the others are asked
  // for.
  notifier_->HoldJobs();
  link_->InstallVirtualCamera(L"a");
  link_->InstallVirtualCamera(L"b");
  link_->UninstallVirtualCamera(L"c");
  // Waits until the installation has reached the gate, so that it is certainly under way during
  // the update check.
  ASSERT_TRUE(PumpUntil([&] { return !notifier_->calls().empty(); }));
  notifier_->needs_update = 2;
  link_->CheckVirtualCameraDriverUpdate(true);  // busy: logs, starts nothing
  EXPECT_TRUE(context_.log.Contains(spdlog::level::info, "Updating virtual camera driver."));
  notifier_->ReleaseJobs();
  ASSERT_TRUE(WaitForJob(2));
  PumpPending();
  const Strings calls = notifier_->calls();
  // Requests "b" and "c" were dropped and not queued, and the check started no update: only the
  // installation and the question about an update reached the driver.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "install a file-thread");
  // Compares only the beginning, as the folder that follows is not the one given to the
  // installation.
  EXPECT_EQ(calls[1].rfind("needs-update ", 0), 0u);
  EXPECT_EQ(context_.states().front(), "4");
  EXPECT_EQ(context_.states().back(), "3");
  // Finished: a new job starts.
  link_->UninstallVirtualCamera(L"d");
  ASSERT_TRUE(PumpUntil([&] { return notifier_->calls().size() == 3; }));
  EXPECT_EQ(notifier_->calls()[2], "uninstall d file-thread");
  // Two entries from the installation and one from this job, with no Clear between. Waiting also
  // lets the job finish before the fixture is torn down.
  EXPECT_TRUE(WaitForJob(3));
}

// Covers a check that starts an update, one that finds none needed, and one without an installed
// camera. The first two also tell the web application about the client again.
TEST_F(CameraDriverLinkTest, DriverUpdateCheckUpdatesAndAnnouncesTheClientAgain) {
  const std::string directory = CefString(orvik::GetModuleDirectory()).ToString();
  notifier_->needs_update = 2;
  // Update code 3 gives the same text as installation code 3.
  notifier_->update_result = 3;
  link_->CheckVirtualCameraDriverUpdate(true);
  EXPECT_TRUE(link_->GetDriverUpdateFlag());
  EXPECT_TRUE(context_.log.Contains(spdlog::level::info, "Updating virtual camera driver."));
  ASSERT_TRUE(WaitForJob(1));
  PumpPending();
  // The question is asked on the calling thread and the update runs on the file thread, both with
  // the module's directory.
  EXPECT_EQ(notifier_->calls(), (Strings{"needs-update " + directory, "update " + directory + " file-thread"}));
  EXPECT_EQ(context_.states(), (Strings{"4", "8 Error during installation."}));
  EXPECT_EQ(context_.analytics(), Strings{"event 5 Error during installation."});
  // No client: the web application hears of none.
  ASSERT_EQ(context_.messages().size(), 1u);
  EXPECT_EQ(context_.messages()[0].name, "camera_app_disconnected");

  context_.Clear();
  notifier_->needs_update = 0;
  notifier_->FireConnection("Meet");
  link_->CheckVirtualCameraDriverUpdate(false);
  EXPECT_FALSE(link_->GetDriverUpdateFlag());
  EXPECT_TRUE(context_.log.Contains(spdlog::level::info,
                                    "Virtual camera driver does not require an update."));
  // One message comes from the connection and one from the check, yet the client is listed once.
  ASSERT_TRUE(PumpUntil([&] { return context_.messages().size() == 2; }));
  EXPECT_EQ(context_.messages()[1].name, "camera_app_connected");
  EXPECT_EQ(context_.messages()[1].json, R"({"appID":"Meet","appName":"windows.hybrid.app"})");
  EXPECT_EQ(context_.clients(), Strings{"Meet"});

  context_.Clear();
  notifier_->installed = false;
  link_->CheckVirtualCameraDriverUpdate(true);
  EXPECT_EQ(context_.states(), Strings{"0"});
  EXPECT_EQ(context_.statuses().front(), "5");
}

TEST(CameraDriverRecordsTest, TextsAreBoundedAndEscaped) {
  CameraDriverLink::StreamParams stream;
  // Leaves no terminator anywhere, so the reader must stop at the end of the field. The
  // application id fills the whole record.
  std::memset(&stream, 'A', sizeof(stream));
  EXPECT_EQ(CameraDriverLink::AppIdOf(stream).size(), sizeof(stream));
  CameraDriverLink::SessionParams session;
  std::memset(&session, 'B', sizeof(session));
  // The session id is 39 bytes long and is followed by more data in the record, which must not be
  // read into the text.
  EXPECT_EQ(CameraDriverLink::SessionIdOf(session), std::string(39, 'B'));
  // Quotes, backslashes and line breaks are escaped, while valid UTF-8 passes through unchanged.
  EXPECT_EQ(CameraDriverLink::CameraEventJson("a\"b\\c\n\xc3\xa9"),
            "{\"appID\":\"a\\\"b\\\\c\\n\xc3\xa9\",\"appName\":\"windows.hybrid.app\"}");
  // The byte 0xff cannot occur in UTF-8 and becomes the replacement character, U+FFFD, so the JSON
  // stays valid.
  EXPECT_EQ(CameraDriverLink::CameraEventJson("x\xff"),
            "{\"appID\":\"x\xef\xbf\xbd\",\"appName\":\"windows.hybrid.app\"}");
}

}  // namespace
}  // namespace client
