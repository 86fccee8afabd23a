/*
 * Covers the link between the web application and a Stream Deck plug-in, in both directions.
 * Newline-ended JSON from the plug-in becomes scripts in the active browser, and property changes
 * and callback answers reported through the static hooks become JSON lines to the plug-in. The
 * hooks must have seen the bridge initialized before a connection opens, and the handshake must
 * succeed before that connection becomes the current one. A fake plug-in on loopback plays the
 * other end, and because the work goes on in other threads, most results are awaited by polling.
 * The last tests run the manager's worker, which retries in cycles and ends after a failed
 * authorization.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <asio.hpp>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "browser/app_constants.h"
#include "browser/app_version.h"
#include "browser/sd_connection.h"
#include "browser/sd_manager.h"
#include "browser/stream_deck_tables.h"
#include "services_test_support.h"
#include "include/cef_parser.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "win/testing/message_box_testing.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using orvik::testing::Eventually;
using orvik::testing::FakeMainContext;
using orvik::testing::FakePlugin;
using orvik::testing::RecordingBrowser;

class StreamDeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.logger = log_.logger();
    context_.active_browser = browser_;
    // The hooks keep static state, so it is reset both before and after a test; otherwise one
    // test's initialized bridge would carry over into the next.
    StreamDeckBridgeHooks::ResetForTesting();
  }
  void TearDown() override { StreamDeckBridgeHooks::ResetForTesting(); }
  std::vector<std::string> Scripts() { return browser_->frame()->scripts(); }
  // The text has to follow the tag directly, so callers pass the beginning of a message.
  std::size_t Logged(const std::string& part) { return log_.Count("[streamdeck] " + part); }

  // Declared before context_, which uses its logger, and so destroyed after it.
  orvik::testing::LogCapture log_;
  FakeMainContext context_;
  CefRefPtr<RecordingBrowser> browser_{new RecordingBrowser()};
  asio::io_context io_;
};

TEST_F(StreamDeckTest, PluginLinesBecomeScripts) {
  // One connection serves the whole table, because the rows build on each other's state: the three
  // camera rows give false, true, false. The order of the rows matters.
  sdConnection connection(io_, &context_);
  struct Case {
    const char* line;
    const char* script;  // nullptr: no script
  } cases[] = {
      {R"({"action":"app.orvik.togglecamera"})", "VuroveRudizu.camera_enabled=false"},
      {R"({"action":"app.orvik.togglecamera"})", "VuroveRudizu.camera_enabled=true"},
      {R"({"action":"app.orvik.togglecamera"})", "VuroveRudizu.camera_enabled=false"},
      {R"({"action":"app.orvik.presenteropacity","properties":{"delta":10}})", "VuroveRudizu.presenter_opacity=1"},
      {R"({"action":"app.orvik.presenteropacity","properties":{"value":35}})", "VuroveRudizu.presenter_opacity=0.35"},
      {R"({"action":"app.orvik.presenteropacity","properties":{"reset":0}})", "VuroveRudizu.presenter_opacity=1"},
      {R"({"action":"app.orvik.presenteropacity","properties":{}})", "VuroveRudizu.presenter_opacity=0"},
      {R"({"action":"app.orvik.presenterrotation","properties":{"delta":30}})", "VuroveRudizu.presenter_rotation=330"},
      {R"({"action":"app.orvik.presenterrotation","properties":{"value":9000}})", "VuroveRudizu.presenter_rotation=270"},
      // Far outside a turn, or no number at all: wrapped in bounded steps, or refused.
      {R"({"action":"app.orvik.presenterrotation","properties":{"value":1e12}})", "VuroveRudizu.presenter_rotation=80"},
      {R"({"action":"app.orvik.presenterrotation","properties":{"value":1e39}})", "VuroveRudizu.presenter_rotation=80"},
      {R"({"action":"app.orvik.presenterrotation","properties":{"delta":-1e10}})", "VuroveRudizu.presenter_rotation=280"},
      {R"({"action":"app.orvik.camerazoom","properties":{"value":150}})", "VuroveRudizu.camera_zoom=1.2"},
      {R"({"action":"app.orvik.camerazoom","properties":{"delta":-50}})", "VuroveRudizu.camera_zoom=1"},
      {R"({"action":"app.orvik.presentereffectvalue","properties":{"reset":1}})",
       "VuroveRudizu.presenter_effect_value=0.5"},
      {R"({"action":"app.orvik.gotoslide","properties":{"value":"next"}})", "VuroveRudizu.selectNextSlide()"},
      {R"({"action":"app.orvik.gotoslide","properties":{"value":"previous"}})", "VuroveRudizu.selectPreviousSlide()"},
      {R"({"action":"app.orvik.gotoslide","properties":{"value":"first"}})", nullptr},
      {R"({"action":"app.orvik.presentermask","properties":{"value":"circle"}})", "VuroveRudizu.presenter_mask='circle'"},
      {R"({"action":"app.orvik.presentermask","properties":{"value":"hexagon"}})", "VuroveRudizu.presenter_mask"},
      {R"({"action":"app.orvik.presentereffect","properties":{"value":"it's</script>\n"}})",
       R"(VuroveRudizu.presenter_effect='it\'s<\/script>\n')"},
      {R"({"action":"app.orvik.presentereffect","properties":{}})", "VuroveRudizu.presenter_effect=null"},
      {R"({"action":"app.orvik.switchroom","properties":{"value":"');alert(1);//"}})",
       R"(VuroveRudizu.room='\');alert(1);//')"},
      {R"({"action":"app.orvik.switchmedia","properties":{"value":"m1"}})", "VuroveRudizu.toggleMedia('m1')"},
      {R"({"action":"app.orvik.togglerecording"})",
       "if (VuroveRudizu.isRecording) { VuroveRudizu.pauseRecording();} else {VuroveRudizu.startOrResumeRecording();}"},
      {R"({"action":"app.orvik.presentereffects"})", "VuroveRudizu.presenter_effects"},
      {R"({"action":"app.orvik.unknown"})", nullptr},
      {R"({"properties":{}})", nullptr},
      {R"(not json)", nullptr},
      {R"({"action":5})", nullptr},
  };
  // The rotation rows show the state at work. From 0, a delta of 30 turns backwards to 330. The
  // value 9000 gives 270, that is -90 wrapped. The value 1e12 gives 80, and 1e39, too large for a
  // float, leaves that 80 in place. The delta of -1e10 then adds 1e10, next to which the 80 is
  // lost in float precision, and 1e10 leaves 280 over whole turns.
  for (const Case& c : cases) {
    browser_->frame()->Clear();
    std::shared_ptr<sdMessage> message = connection.HandlePluginMessage(c.line);
    // Kind 0 marks a line that gave no usable message. The pointer is used unchecked, so
    // HandlePluginMessage has to return an object even for a line that does not parse.
    if (message->GetKind() != 0) message->ApplyToWebApp(&context_);
    const auto scripts = Scripts();
    if (c.script) {
      ASSERT_EQ(1u, scripts.size()) << c.line;
      EXPECT_EQ(c.script, scripts[0]) << c.line;
    } else {
      EXPECT_TRUE(scripts.empty()) << c.line;
    }
  }
  // The counts cover the whole table, so a new refused row changes one of them.
  EXPECT_EQ(2u, Logged("Unable to find sdMessage by key: 0"));
  EXPECT_EQ(1u, Logged("JSON doesn't contain required fields."));
  EXPECT_EQ(2u, Logged("JSON parsing failed: "));
}

TEST(StreamDeckRotationTest, WrapsIntoOneTurnAndRefusesWhatIsNotFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float start;
    float x;
    bool delta;
    // A full turn keeps its end: 720 gives 360, but -360 gives 0. Otherwise the remainder counts:
    // 300 + 100 gives 40, 10 - 30 gives 340, and 1e10 is 27777777 turns and 280 degrees.
    // Infinities and NaN leave the 90 that was set before.
    float rotation;
  } cases[] = {
      {0, 370, false, 10},      {0, 720, false, 360},     {0, 360, false, 360},  {0, 0, false, 0},
      {0, -10, false, 350},     {0, -360, false, 0},      {0, -730, false, 350}, {300, 100, true, 40},
      {10, -30, true, 340},     {0, 1e10f, false, 280},   {0, -1e10f, false, 80}, {90, inf, false, 90},
      {90, -inf, true, 90},     {90, std::nanf(""), false, 90},
  };
  for (const Case& c : cases) {
    sdMessage message(sdActionPresenterRotation, 0);
    // The first call sets the starting angle as an absolute value; the second is the one under
    // test.
    message.SetRotation(c.start, false);
    message.SetRotation(c.x, c.delta);
    EXPECT_EQ(c.rotation, message.GetRotation()) << c.start << " " << c.x << " " << c.delta;
  }
}

// A connection to a plug-in on loopback, authorized by its handshake answer.
class StreamDeckLinkTest : public StreamDeckTest {
 protected:
  // The order is fixed: without the initialized bridge Open would only postpone, and the plug-in
  // answers after it has received the connection's own handshake line.
  void OpenAndAuthorize() {
    StreamDeckBridgeHooks::OnBridgeInitialized(browser_);
    connection_->Open("127.0.0.1", std::to_string(plugin_.port()));
    ASSERT_TRUE(connection_->IsConnected());
    ASSERT_TRUE(plugin_.WaitForLines(1));
    plugin_.Send(R"({"handshake":{"apiVersion":"1","pluginVersion":"2.0"}})"
                 "\n");
    // The answer is handled on another thread, so the switch to the current connection is polled
    // for.
    ASSERT_TRUE(Eventually([&] { return sdConnection::Current() == connection_.get(); }));
  }
  void TearDown() override {
    // Closed before the base class resets the hooks, so that no live connection meets cleared hook
    // state.
    connection_->Close();
    StreamDeckTest::TearDown();
  }
  // At least one line must have arrived, since back() on an empty vector is undefined; callers
  // wait for it first.
  nlohmann::json LastLine() { return nlohmann::json::parse(plugin_.lines().back()); }

  FakePlugin plugin_;
  // Declared after plugin_, so it is destroyed first, and the base class's io_ and context_
  // outlive it.
  std::unique_ptr<sdConnection> connection_ = std::make_unique<sdConnection>(io_, &context_);
};

TEST_F(StreamDeckLinkTest, HandshakeThenReadsOfEveryProperty) {
  OpenAndAuthorize();
  EXPECT_EQ(nlohmann::json::parse(R"({"handshake":{"apiVersion":"1","appVersion":")" + GetAppVersionString() + "\"}}"),
            nlohmann::json::parse(plugin_.lines()[0]));
  // The parsed comparison above ignores layout; this one also fixes the order of the keys and the
  // absence of spaces.
  EXPECT_EQ(R"({"handshake":{"apiVersion":"1","appVersion":")" + GetAppVersionString() + "\"}}", plugin_.lines()[0]);
  EXPECT_EQ(1u, Logged("Stream deck plugin version: \"2.0\""));
  // Authorization sets off 19 property reads. Waiting for all of them before the Clear below keeps
  // late ones out of the next check.
  ASSERT_TRUE(Eventually([&] { return Scripts().size() == 19; }));
  const auto scripts = Scripts();
  EXPECT_NE(std::string::npos, scripts[0].find("return VuroveRudizu.presenter_mask;"));
  std::size_t rooms = 0;
  for (const std::string& s : scripts) rooms += s.find("VuroveRudizu.demo_rooms;") != std::string::npos;
  EXPECT_EQ(1u, rooms);

  // Plug-in lines now reach the web application; two in one segment, one split over two.
  browser_->frame()->Clear();
  // TCP keeps no message borders, so only the newline ends a line. The third action stops in the
  // middle of a word and is completed by the next send.
  plugin_.Send(R"({"action":"app.orvik.togglemic"})"
               "\n"
               R"({"action":"app.orvik.togglemic"})"
               "\n"
               R"({"action":"app.orvik.toggle)");
  plugin_.Send(R"(bighands"})"
               "\n");
  ASSERT_TRUE(Eventually([&] { return Scripts().size() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"VuroveRudizu.microphone_enabled=false", "VuroveRudizu.microphone_enabled=true",
                                      "VuroveRudizu.bigHands_enabled=false"}),
            Scripts());
}

TEST_F(StreamDeckLinkTest, PropertyChangesGoToThePlugin) {
  OpenAndAuthorize();
  // The handshake has already been received, so later waits count from here.
  const std::size_t before = plugin_.lines().size();
  auto value = CefValue::Create();
  value->SetBool(true);
  StreamDeckBridgeHooks::OnPropertyChanged(browser_, "camera_enabled", value);
  ASSERT_TRUE(plugin_.WaitForLines(before + 1));
  EXPECT_EQ(R"({"action":"app.orvik.togglecamera","properties":{"enabled":true}})", plugin_.lines().back());

  auto effects = CefParseJSON(R"({"blur":"Blur","none":"None"})", JSON_PARSER_RFC);
  // The object's members become a list of name and value pairs, sent under the action of the
  // single effect. The value stays null here because the test has reported no chosen effect.
  StreamDeckBridgeHooks::OnPropertyChanged(browser_, "presenter_effects", effects);
  ASSERT_TRUE(plugin_.WaitForLines(before + 2));
  const nlohmann::json line = LastLine();
  EXPECT_EQ("app.orvik.presentereffect", line["action"]);
  EXPECT_EQ(nlohmann::json::parse(R"([{"name":"blur","value":"Blur"},{"name":"none","value":"None"}])"),
            line["properties"]["options"]);
  EXPECT_EQ(7u, line["properties"]["icons"].size());
  // rfind with position 0 tests only the start of the string, so a result of 0 means that it
  // begins with this prefix.
  EXPECT_EQ(0u, line["properties"]["icons"]["2c05939a-2361-405f-94d2-7e5db2c13e4a"].get<std::string>().rfind(
                    "data:image/png;base64,", 0));
  EXPECT_TRUE(line["properties"]["value"].is_null());

  // No action for the property, or a value that cannot go out: nothing is sent.
  log_.Clear();
  auto text = CefValue::Create();
  text->SetString("[]");
  StreamDeckBridgeHooks::OnPropertyChanged(browser_, "demo_rooms", text);
  StreamDeckBridgeHooks::OnPropertyChanged(browser_, "camera_zoom", nullptr);
  auto list = CefValue::Create();
  list->SetList(CefListValue::Create());
  StreamDeckBridgeHooks::OnPropertyChanged(browser_, "camera_zoom", list);
  EXPECT_EQ(1u, Logged("Invalid data type for key: camera_zoom"));
  EXPECT_EQ(1u, Logged("Unhandled data type for key: camera_zoom"));
  // A property without an action is passed over silently, unlike a bad value for a known one.
  EXPECT_EQ(0u, log_.Count("demo_rooms"));
  auto number = CefValue::Create();
  number->SetDouble(0.25);
  StreamDeckBridgeHooks::OnPropertyChanged(browser_, "presenter_opacity", number);
  // This is the third line since the start, which also shows that the refused values before it
  // sent nothing.
  ASSERT_TRUE(plugin_.WaitForLines(before + 3));
  EXPECT_EQ(R"({"action":"app.orvik.presenteropacity","properties":{"value":0.25}})", plugin_.lines().back());

  // A rotation far outside a turn still goes out, and the hook returns.
  number->SetDouble(1e300);
  StreamDeckBridgeHooks::OnPropertyChanged(browser_, "presenter_rotation", number);
  ASSERT_TRUE(plugin_.WaitForLines(before + 4));
  EXPECT_EQ(R"({"action":"app.orvik.presenterrotation","properties":{"value":1e+300}})", plugin_.lines().back());
}

// A plug-in that stops reading never holds up the web application's hooks nor closing.
TEST_F(StreamDeckLinkTest, PluginThatNeverReadsBlocksNeitherHooksNorClose) {
  OpenAndAuthorize();
  plugin_.StopReading();
  // Run on its own thread, so that a blocked hook shows up as a timeout and not as a hanging test.
  auto hooks = std::async(std::launch::async, [&] {
    auto text = CefValue::Create();
    text->SetString(std::string(64 * 1024, 'e'));
    // 128 MiB: far more than the sockets hold.
    for (int i = 0; i < 2048; ++i) StreamDeckBridgeHooks::OnPropertyChanged(browser_, "presenter_effect", text);
  });
  const bool hooks_returned = hooks.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(hooks_returned);
  ASSERT_TRUE(Eventually([&] { return !connection_->IsConnected(); }));
  EXPECT_EQ(1u, Logged("The plug-in does not read what is sent, closing the connection."));
  EXPECT_EQ(nullptr, sdConnection::Current());
  // The connection has already dropped itself, and TearDown closes it once more, so Close has to
  // bear being repeated.
  auto closed = std::async(std::launch::async, [&] { connection_->Close(); });
  const bool close_returned = closed.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(close_returned);
  // Without that, the plug-in's end lets a blocked write go.
  if (!hooks_returned || !close_returned) plugin_.Hangup();
}

TEST_F(StreamDeckLinkTest, RoomContextIsReadAndAnsweredWithItsContext) {
  OpenAndAuthorize();
  ASSERT_TRUE(Eventually([&] { return Scripts().size() == 19; }));
  browser_->frame()->Clear();
  // With a context and no value the action reads the room; with a value, as in the table of the
  // first test, it sets it.
  plugin_.Send(R"({"action":"app.orvik.switchroom","properties":{"context":"ctx-1"}})"
               "\n");
  ASSERT_TRUE(Eventually([&] { return Scripts().size() == 1; }));
  EXPECT_NE(std::string::npos, Scripts()[0].find("return VuroveRudizu.room;"));
  // The context doubles as the callback's name, which is how the answer finds its way back to the
  // request.
  EXPECT_NE(std::string::npos, Scripts()[0].find(R"(window.orvik_nativeCallback("ctx-1", JSON.stringify)"));

  const std::size_t before = plugin_.lines().size();
  StreamDeckBridgeHooks::OnNativeCallback(browser_, "ctx-1", R"(["lobby","stage"])");
  ASSERT_TRUE(plugin_.WaitForLines(before + 1));
  // The page's answer fills both the options and the value, next to the context it belongs to.
  EXPECT_EQ(R"({"action":"app.orvik.switchroom","properties":{"context":"ctx-1","options":["lobby","stage"],"value":["lobby","stage"]}})",
            plugin_.lines().back());

  StreamDeckBridgeHooks::OnNativeCallback(browser_, "getSpeakerNotes", "\"x\"");
  EXPECT_EQ(1u, Logged("Unable to find message for context: getSpeakerNotes"));
  StreamDeckBridgeHooks::OnNativeCallback(browser_, "ctx-1", "not json");
  // Neither the unknown context nor the text that is not JSON adds a line.
  EXPECT_EQ(before + 1, plugin_.lines().size());
}

TEST_F(StreamDeckLinkTest, HandshakeAnswersThatDoNotAuthorize) {
  StreamDeckBridgeHooks::OnBridgeInitialized(browser_);
  connection_->Open("127.0.0.1", std::to_string(plugin_.port()));
  ASSERT_TRUE(plugin_.WaitForLines(1));
  // State 1 is the time between sending the handshake and accepting an answer.
  EXPECT_EQ(1, connection_->GetAuthorizationState());
  EXPECT_EQ(0, connection_->CheckHandshake(R"({"other":1})"));
  // The version has to be the string "1"; the number 1 is refused with 2, while a line without a
  // handshake gives 0.
  EXPECT_EQ(2, connection_->CheckHandshake(R"({"handshake":{"apiVersion":1}})"));
  plugin_.Send(R"({"handshake":{"apiVersion":1}})"
               "\n");
  // Two log lines, one from the direct call above and one from the line the plug-in sent.
  ASSERT_TRUE(Eventually([&] { return Logged("Received handshake with incorrect api version.") == 2; }));
  EXPECT_EQ(nullptr, sdConnection::Current());
  // A wrong version does not close the connection by itself; it stays open and goes on waiting for
  // a valid answer.
  EXPECT_TRUE(connection_->IsConnected());
  EXPECT_EQ(1, connection_->GetAuthorizationState());
  // The plug-in goes away: the connection notices.
  plugin_.Hangup();
  ASSERT_TRUE(Eventually([&] { return !connection_->IsConnected(); }));
}

// A peer that never ends its line is cut off once the line passes 1 MiB; the lines before it
// still count.
TEST_F(StreamDeckLinkTest, EndlessLineClosesTheConnection) {
  OpenAndAuthorize();
  ASSERT_TRUE(Eventually([&] { return Scripts().size() == 19; }));
  browser_->frame()->Clear();
  plugin_.Send(R"({"action":"app.orvik.togglemic"})"
               "\n");
  const std::string chunk(64 * 1024, 'x');
  // 15 chunks of 64 KiB are 983040 bytes, still under the limit of 1048576. The two further chunks
  // below bring the line to 1114112 and pass it.
  for (int i = 0; i < 15; ++i) plugin_.Send(chunk);
  // The finished line takes effect although an unfinished one follows it in the stream.
  ASSERT_TRUE(Eventually([&] { return Scripts().size() == 1; }));
  EXPECT_TRUE(connection_->IsConnected());
  EXPECT_EQ(0u, Logged("Line longer than"));
  for (int i = 0; i < 2; ++i) plugin_.Send(chunk);
  ASSERT_TRUE(Eventually([&] { return !connection_->IsConnected(); }));
  EXPECT_EQ(1u, Logged("Line longer than 1048576 bytes, closing the connection."));
  EXPECT_EQ(nullptr, sdConnection::Current());
}

TEST_F(StreamDeckTest, OpeningWaitsForTheWebApplication) {
  sdConnection connection(io_, &context_);
  context_.active_browser = nullptr;
  // Each call stops at the next missing condition: no browser, then a page still loading, then a
  // bridge not initialized. All three only log and return, which is why the error code stays 0.
  connection.Open("127.0.0.1", "1");
  context_.active_browser = browser_;
  browser_->loading_ = true;
  connection.Open("127.0.0.1", "1");
  browser_->loading_ = false;
  connection.Open("127.0.0.1", "1");
  EXPECT_EQ(1u, Logged("Active browser is not ready. Postponing initialization..."));
  EXPECT_EQ(1u, Logged("Web application is not ready. Postponing initialization..."));
  EXPECT_EQ(1u, Logged("Hybrid bridge is not initialized yet. Postponing initialization..."));
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(0, connection.GetErrorCode().value());
  StreamDeckBridgeHooks::OnBridgeInitialized(browser_);
  // With every condition met, Open really tries to resolve the name. The .invalid domain is
  // reserved and does not resolve, and the failure comes out as an exception.
  EXPECT_THROW(connection.Open("name.invalid", "8876"), std::system_error);
}

// The manager's worker on the fixed port.
TEST_F(StreamDeckTest, WorkerLogsARefusedConnectionOnceAndStops) {
  StreamDeckBridgeHooks::OnBridgeInitialized(browser_);
  sdManager manager(&context_);
  manager.Start();
  ASSERT_TRUE(Eventually([&] { return Logged("Error: ") >= 1; }));
  ASSERT_TRUE(log_.WaitFor("Error: ", 3000ms));
  // Two more cycles, no new line for the same error.
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(1u, Logged("Error: "));
  manager.Stop();
  EXPECT_EQ(1u, Logged("streamDeck manager stopped."));
}

// A main context whose first look for the active browser takes longer than a cycle.
class SlowFirstLookContext : public FakeMainContext {
 public:
  CefRefPtr<CefBrowser> GetActiveBrowser() override {
    const auto start = std::chrono::steady_clock::now();
    // exchange returns the earlier value, so only the first call sleeps.
    if (!slowed_.exchange(true)) std::this_thread::sleep_for(1200ms);
    // Locked after the sleep, so looks() is not held up by the slow call. The start time was taken
    // before it, so each pair spans the whole look.
    std::lock_guard<std::mutex> lock(mutex_);
    looks_.push_back({start, std::chrono::steady_clock::now()});
    // Without a browser the opening is postponed, which makes the worker come back for another
    // look.
    return nullptr;
  }
  // Returns a copy made under the lock, since the worker may be adding entries while the test
  // reads.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> looks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return looks_;
  }

 private:
  std::atomic<bool> slowed_{false};
  std::mutex mutex_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> looks_;
};

// Each cycle's pause is a whole second after its work, however long the work took: the slow
// first attempt is followed by a cycle that drops it, then by the next attempt, a second each.
TEST_F(StreamDeckTest, WorkerPausesASecondAfterEachCyclesWork) {
  SlowFirstLookContext context;
  context.logger = log_.logger();
  sdManager manager(&context);
  manager.Start();
  ASSERT_TRUE(Eventually([&] { return context.looks().size() >= 2; }, 15000ms));
  manager.Stop();
  const auto looks = context.looks();
  // Measured from the end of the slow look to the start of the next: two pauses of a second. If
  // pauses were counted from the start of a cycle, the 1200 ms look would use up the first one and
  // the gap would fall short.
  EXPECT_GE(looks[1].first - looks[0].second, 2000ms);
}

TEST_F(StreamDeckTest, SilentPluginEndsTheWorkerWithTheUpdateBox) {
  // The manager connects to this fixed port, so the test needs it free; the next line stops the
  // test if it could not be bound.
  FakePlugin plugin(8876);
  ASSERT_TRUE(plugin.bound());
  winstub::testing::ClearMessageBoxCalls();
  winstub::testing::RecordMessageBoxes(true);
  // Recording and the answer are set up before Start, because the box is opened from the worker's
  // thread.
  winstub::testing::QueueMessageBoxAnswer(IDOK);  // the person's OK
  StreamDeckBridgeHooks::OnBridgeInitialized(browser_);
  sdManager manager(&context_);
  manager.Start();
  ASSERT_TRUE(Eventually([&] { return !winstub::testing::MessageBoxCalls().empty(); }, 15000ms));
  const auto box = winstub::testing::MessageBoxCalls()[0];
  EXPECT_EQ(L"orvik Stream Deck Plugin Needs Update", box.caption);
  EXPECT_EQ(L"Please update the orvik Stream Deck Plugin from the Elgato Stream Deck application.", box.text);
  EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONWARNING), box.type);
  EXPECT_EQ(1u, Logged("Stream deck authorization failed."));
  EXPECT_EQ(1u, Logged("Connection closed."));
  // The worker has already given up by itself, and Stop must still return.
  manager.Stop();
  // One connection in all: after the failed authorization the worker does not try again.
  EXPECT_EQ(1, plugin.connections());
  // The recording switch outlives the test, so it is turned off again.
  winstub::testing::RecordMessageBoxes(false);
}

}  // namespace
}  // namespace orvik
