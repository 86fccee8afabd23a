/*
 * Runs the driver notifier against a camera played by the same test process: a
 * CommunicationNotifier opens the status channel, and in one test a CommunicationDispatcher stands
 * for the frame side. Callbacks arrive on the notifier's threads and are stored in a Recorder,
 * which the tests poll with Eventually until the expected entry shows up. The last test needs no
 * camera: it walks the install state through install, update and uninstall on temporary folders. A
 * Recorder has to be declared before the notifier it serves, so that it is destroyed after it.
 */
#include "orvikCameraClient/driver_notifier.h"
#include "orvikCameraClient/virtual_camera_install.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_log.h"
#include "client_test_support.h"
#include "communication_dispatcher.h"
#include "communication_notifier.h"
#include "testing/temp_dir.h"

namespace orvikCamera::implementation {
namespace {

using namespace test;

const char* kSession = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";

// One mutex guards all the lists, because the callbacks write them while the test thread reads.
// The separate events list keeps the order across kinds of callback, which the typed lists cannot
// show.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<SessionParams> sessions;
  std::vector<SessionParams> disconnections;
  std::vector<StreamParams> streams;
  std::vector<std::string> logs;

  // The callbacks capture this object by pointer; nothing here takes them out again.
  void Install(IDriverNotifier& notifier) {
    notifier.SetSessionCallback([this](SessionParams p) {
      std::lock_guard<std::mutex> lock(mutex);
      sessions.push_back(p);
      events.push_back("session");
    });
    notifier.SetConnectionCallback([this](StreamParams p) {
      std::lock_guard<std::mutex> lock(mutex);
      streams.push_back(p);
      events.push_back("connected");
    });
    notifier.SetDisconnectionCallback([this](SessionParams p) {
      std::lock_guard<std::mutex> lock(mutex);
      disconnections.push_back(p);
      events.push_back("disconnected");
    });
    notifier.SetLogCallback([this](const char* text) {
      std::lock_guard<std::mutex> lock(mutex);
      logs.emplace_back(text);
    });
  }
  // Runs f under the lock and returns its result by value, so nothing guarded leaks out by
  // reference. The mutex is not recursive: f must not call With or HasLog, or it would lock the
  // same mutex twice.
  template <typename F>
  auto With(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    return f();
  }
  bool HasLog(const std::string& text) {
    return With([&] {
      for (const auto& l : logs)
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }
};

// The second call's result is compared while first still holds the notifier; the test says nothing
// about what is returned once all holders have let go.
TEST(DriverNotifierTest, OneNotifierPerProcessWhileHeld) {
  auto first = IDriverNotifier::CreateDriverNotifier();
  EXPECT_EQ(IDriverNotifier::CreateDriverNotifier(), first);
  EXPECT_TRUE(first->GetCameraClient());
}

TEST(DriverNotifierTest, DeliversSessionsStreamsAndLogLinesOfTheCamera) {
  Recorder recorder;  // outlives the notifier, whose threads call it
  auto notifier = IDriverNotifier::CreateDriverNotifier();
  recorder.Install(*notifier);
  auto frames = CommunicationDispatcher::Create(true, 0);
  // The frame side must be seen before the status channel opens: the stream is expected to carry
  // this program's name as its appId, whereas the next test, which has no dispatcher, expects
  // "unknown".
  ASSERT_TRUE(Eventually([&] { return notifier->GetCameraClient()->GetCameraProcessId() != 0; }));
  auto status = std::make_shared<CommunicationNotifier>(1280, 720, kSession);

  ASSERT_TRUE(Eventually([&] { return recorder.With([&] { return recorder.streams.size() == 1; }); }));
  // A failed ASSERT leaves only this lambda, not the test. It still protects the indexing of the
  // lists below it.
  recorder.With([&] {
    ASSERT_EQ(recorder.sessions.size(), 1u);
    EXPECT_EQ(MessageField(recorder.sessions[0].sessionId), kSession);
    EXPECT_EQ(recorder.events[0], "session");
    EXPECT_EQ(recorder.events[1], "connected");
    const StreamParams& stream = recorder.streams[0];
    EXPECT_EQ(MessageField(stream.appId), "driver_notifier_tests");
    EXPECT_EQ(stream.width, 1280u);
    EXPECT_EQ(stream.height, 720u);
    EXPECT_EQ(stream.frameRate, 30u);
    EXPECT_EQ(MessageField(stream.sessionId), kSession);
  });

  // The line break must not let a message forge a second log line. Each of the two characters
  // becomes a space, which is why the expected text has two spaces before "[fake]".
  CameraLog::GetLogger()->info("a line of the camera\r\n[fake] second line");
  ASSERT_TRUE(Eventually([&] { return recorder.HasLog("a line of the camera  [fake] second line"); }));

  // The duration travels in the message and must come back unchanged as durationMs, so 1999 is
  // checked exactly rather than measured.
  status->Send(MakeStreamDisposedMessage(1999, status->GetSessionId()));
  ASSERT_TRUE(Eventually([&] { return recorder.With([&] { return recorder.disconnections.size() == 1; }); }));
  recorder.With([&] {
    EXPECT_EQ(MessageField(recorder.disconnections[0].sessionId), kSession);
    EXPECT_EQ(recorder.disconnections[0].durationMs, 1999u);
  });
  // Status goes first and frames second; the wait below then needs the process id to fall back to
  // 0, which shows that the client has noticed the loss before the disconnections are counted
  // again.
  status.reset();
  frames->Dispose();
  // The stream ended with StreamDisposed: the dropped channel reports nothing more.
  ASSERT_TRUE(Eventually([&] { return notifier->GetCameraClient()->GetCameraProcessId() == 0; }));
  EXPECT_EQ(recorder.With([&] { return recorder.disconnections.size(); }), 1u);
}

// Here no StreamDisposed message is sent: dropping the channel alone must yield the disconnection.
// The session text is not in the braced form of kSession, so both the session and its end are
// expected to carry kNoSessionId instead of the raw text.
TEST(DriverNotifierTest, ACameraThatGoesAwayEndsItsSession) {
  Recorder recorder;  // outlives the notifier, whose threads call it
  auto notifier = IDriverNotifier::CreateDriverNotifier();
  recorder.Install(*notifier);
  auto status = std::make_shared<CommunicationNotifier>(640, 480, "not a session id");
  ASSERT_TRUE(Eventually([&] { return recorder.With([&] { return recorder.streams.size() == 1; }); }));
  recorder.With([&] {
    EXPECT_EQ(MessageField(recorder.sessions[0].sessionId), kNoSessionId);
    EXPECT_EQ(MessageField(recorder.streams[0].appId), "unknown");
  });
  status.reset();
  ASSERT_TRUE(Eventually([&] { return recorder.With([&] { return recorder.disconnections.size() == 1; }); }));
  recorder.With([&] { EXPECT_EQ(MessageField(recorder.disconnections[0].sessionId), kNoSessionId); });
}

// The throwing callback replaces the recorder's session callback, so recorder.sessions stays empty
// and only streams shows progress. Each round opens a fresh channel and drops it at the end of the
// loop body; the stream count must reach 1, 2 and 3, which proves that the exception neither stops
// the connection callback of that round nor the rounds after it.
TEST(DriverNotifierTest, AThrowingCallbackLeavesTheLinkWorking) {
  Recorder recorder;
  auto notifier = IDriverNotifier::CreateDriverNotifier();
  recorder.Install(*notifier);
  notifier->SetSessionCallback([](SessionParams) { throw std::runtime_error("application failure"); });
  for (int round = 0; round < 3; ++round) {
    auto status = std::make_shared<CommunicationNotifier>(640, 480, kSession);
    ASSERT_TRUE(Eventually([&] { return recorder.With([&] { return recorder.streams.size() == round + 1u; }); }));
  }
  EXPECT_TRUE(recorder.HasLog("Camera client message handling failed: application failure."));
}

TEST(DriverNotifierTest, ClientWarningsReachTheLogCallback) {
  Recorder recorder;  // outlives the notifier, whose threads call it
  auto notifier = IDriverNotifier::CreateDriverNotifier();
  recorder.Install(*notifier);
  auto status = std::make_shared<CommunicationNotifier>(640, 480, kSession);
  ASSERT_TRUE(Eventually([&] { return recorder.With([&] { return recorder.streams.size() == 1; }); }));
  // The type number 3 in the expected log text belongs to the message, not to the argument 3
  // passed here.
  status->Send(MakeFrameReleasedMessage(3));  // not a status-channel message
  ASSERT_TRUE(Eventually([&] { return recorder.HasLog("Ignored camera message of type 3 on the status channel."); }));
}

// The environment variable points the install record at a temporary folder, so the test starts
// with nothing installed and leaves the machine's own record alone. The checks depend on each
// other's order, as each one starts from the state the previous call left.
TEST(DriverNotifierTest, InstallStateIsARecordOfAMediaSourceFolderAndVersion) {
  orvik::testing::TempDir state;
  ASSERT_EQ(setenv("ORVIK_CAMERA_STATE_DIR", state.path().c_str(), 1), 0);
  // Folders with the built media source, with a file that only has its name, and with nothing.
  orvik::testing::TempDir good, fake, empty, other;
  for (auto* folder : {&good, &other})
    std::filesystem::copy_file(ORVIK_MEDIA_SOURCE_LIBRARY, (*folder) / kMediaSourceLibraryName);
  orvik::testing::WriteFile(fake / kMediaSourceLibraryName, "not a library");
  const std::wstring goodPath = good.path().wstring(), otherPath = other.path().wstring();
  auto notifier = IDriverNotifier::CreateDriverNotifier();
  EXPECT_FALSE(notifier->IsVirtualCameraInstalled());
  // With nothing installed the answer is also kUpToDate, so that value alone does not prove an
  // installation; IsVirtualCameraInstalled has to be asked for that.
  EXPECT_EQ(notifier->DriverNeedsUpdate(goodPath), kUpToDate);
  EXPECT_EQ(notifier->UninstallVirtualCamera(goodPath), kNotInstalled);
  // Four ways to fail: no folder name, a folder without the library, a file that only has the
  // right name, and a path where no media source was put. None may leave a record behind, which
  // the check after them confirms.
  EXPECT_EQ(notifier->InstallVirtualCamera(L""), kInstallError);
  EXPECT_EQ(notifier->InstallVirtualCamera(empty.path().wstring()), kInstallError);
  EXPECT_EQ(notifier->InstallVirtualCamera(fake.path().wstring()), kInstallError);
  EXPECT_EQ(notifier->InstallVirtualCamera(L"/opt/orvik"), kInstallError);
  EXPECT_FALSE(notifier->IsVirtualCameraInstalled());
  EXPECT_EQ(notifier->InstallVirtualCamera(goodPath), kInstalled);
  EXPECT_TRUE(notifier->IsVirtualCameraInstalled());
  EXPECT_EQ(InstalledMediaSourceLibrary(), (good / kMediaSourceLibraryName).string());
  EXPECT_EQ(notifier->DriverNeedsUpdate(goodPath), kUpToDate);
  // Both folders hold copies of the same library, so the difference that calls for an update is
  // the folder and not the content. After UpdateDriver the record names the other folder, which is
  // then up to date and is the one uninstalled.
  EXPECT_EQ(notifier->DriverNeedsUpdate(otherPath), kUpdateNeeded);
  EXPECT_EQ(notifier->UpdateDriver(otherPath), kInstalled);
  EXPECT_EQ(notifier->DriverNeedsUpdate(otherPath), kUpToDate);
  EXPECT_EQ(notifier->UninstallVirtualCamera(otherPath), kUninstalled);
  EXPECT_FALSE(notifier->IsVirtualCameraInstalled());
  EXPECT_EQ(InstalledMediaSourceLibrary(), "");
  // Later tests in this process must not inherit a path to a folder that is removed when this test
  // ends.
  unsetenv("ORVIK_CAMERA_STATE_DIR");
}

}  // namespace
}  // namespace orvikCamera::implementation
