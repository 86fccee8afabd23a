// The browser-side dispatcher against recording targets: every page-to-browser name, the
// replies and where they go, and the refusal of frames that may not use the bridge.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/app_constants.h"
#include "browser/bridge_dispatcher.h"
#include "browser/bridge_messages.h"
#include "browser/bridge_targets.h"
#include "browser/app_settings.h"
#include "browser/main_context_impl.h"
#include "browser/native_callback_registry.h"
#include "browser/tests/bridge_fakes.h"
#include "include/cef_command_line.h"
#include "testing/scoped_known_folders.h"

namespace {

using bridge_test::FakeBrowser;
using namespace client::bridge;

// GetMainUrl hands this out as the app's address. Frames are measured by scheme, host and port
// alone: the sender's /talk#room and a frame at /other/page are accepted although their path,
// query and fragment differ from this one.
constexpr char kAppUrl[] = "https://app.test/talk?x=1";

std::string Text(const CefString& s) { return s.ToString(); }

// Keeps the type visible in the text, so a value that arrives with the wrong type fails the
// comparison: the string u1 becomes 'u1' in quotes, the integer 1 becomes 1. A null pointer gives
// "none", while a value that holds null gives "null". Doubles carry six decimals, so 1.5 reads
// 1.500000.
std::string Describe(CefRefPtr<CefValue> value) {
  if (!value) return "none";
  switch (value->GetType()) {
    case VTYPE_BOOL:
      return value->GetBool() ? "true" : "false";
    case VTYPE_INT:
      return std::to_string(value->GetInt());
    case VTYPE_DOUBLE:
      return std::to_string(value->GetDouble());
    case VTYPE_STRING:
      return "'" + value->GetString().ToString() + "'";
    case VTYPE_NULL:
      return "null";
    default:
      return "type" + std::to_string(value->GetType());
  }
}

// Every call, as "Operation(arguments)".
class RecordingTargets : public client::BridgeTargets {
 public:
  // Kept in the order of arrival and compared as a whole, so a missing, extra or reordered call
  // fails a test. Nothing here empties it; tests that dispatch repeatedly clear it themselves.
  std::vector<std::string> calls;
  bool has_mini_remote = true;
  std::string theme = "dark";
  // Null until a test sets it, which stands for an app without a main window.
  CefRefPtr<CefBrowser> main_window;
  // The one browser identifier that ResizeWindow and SetWindowMinimumSize accept. The default -1
  // matches none of the browsers in these tests, so a test that expects a resize must set it
  // first.
  int window_browser_id = -1;

  void Add(std::string call) { calls.push_back(std::move(call)); }

  std::string GetMainUrl() override { return kAppUrl; }
  // Fills in a single field, enough for the capabilities test to recognise this object in the
  // reply.
  client::AppCapabilities GetAppCapabilities() override {
    client::AppCapabilities capabilities;
    capabilities.hardwareInfo.gpuName = "gpu";
    return capabilities;
  }
  void InstallVirtualCamera() override { Add("InstallVirtualCamera"); }
  void UninstallVirtualCamera() override { Add("UninstallVirtualCamera"); }
  void SetWebAppBuild(std::string build) override { Add("SetWebAppBuild(" + build + ")"); }
  void SetWebAppReleaseTrack(std::string track) override { Add("SetWebAppReleaseTrack(" + track + ")"); }
  // The comma depends on whether anything has been joined yet. {"f1", ""} gives "f1,", so a
  // trailing empty feature stays visible, but a leading empty one leaves no trace: {"", "f1"}
  // gives "f1".
  void SetWebAppFeatures(std::vector<std::string> features) override {
    std::string joined;
    for (auto& f : features) joined += (joined.empty() ? "" : ",") + f;
    Add("SetWebAppFeatures(" + joined + ")");
  }
  void OnWebAppInitialized(CefRefPtr<CefBrowser>, const CefString& build, const CefString& theme_name,
                           const CefString& track) override {
    Add("OnWebAppInitialized(" + Text(build) + "," + Text(theme_name) + "," + Text(track) + ")");
  }
  void CompleteScriptResult(CefRefPtr<CefBrowser>, const std::wstring& id, const std::wstring& result) override {
    Add("CompleteScriptResult(" + CefString(id).ToString() + "," + CefString(result).ToString() + ")");
  }
  // Getters such as this one, GetMainUrl and HasMiniRemote record nothing, so the expected call
  // lists need not mention how often the dispatcher asks.
  std::string GetThemeName() override { return theme; }
  // One property change can reach three receivers. The prefixes Controller, Remote and SD tell
  // their entries apart in the shared list and make their relative order testable.
  void OnPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) override {
    Add("Controller.OnPropertyChanged(" + Text(name) + "," + Describe(value) + ")");
  }
  void ToggleBroadcastWindow() override { Add("ToggleBroadcastWindow"); }
  void SetShowStreamDeckPrompt(bool show) override { Add(std::string("SetShowStreamDeckPrompt(") + (show ? "true" : "false") + ")"); }
  void OnCameraSupportViewDidAppear() override { Add("OnCameraSupportViewDidAppear"); }
  void OnCameraSupportViewWillDisappear() override { Add("OnCameraSupportViewWillDisappear"); }
  bool HasMiniRemote() override { return has_mini_remote; }
  // Reports success on each call, so a false result for kSendOrvikControlMessage cannot originate
  // here.
  bool ExecuteInMainApp(const std::string& script) override {
    Add("ExecuteInMainApp(" + script + ")");
    return true;
  }
  void OnMainPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) override {
    Add("Remote.OnMainPropertyChanged(" + Text(name) + "," + Describe(value) + ")");
  }
  void OnNativeResponse(const CefString& id, const CefString& result) override {
    Add("Remote.OnNativeResponse(" + Text(id) + "," + Text(result) + ")");
  }
  void OnRemoteOpened(int id) override { Add("OnRemoteOpened(" + std::to_string(id) + ")"); }
  void OnRemoteClosed() override { Add("OnRemoteClosed"); }
  void GetSpeakerNotes(const std::string& id) override { Add("GetSpeakerNotes(" + id + ")"); }
  void SetSpeakerNotes(const std::string& id, const std::string& notes) override {
    Add("SetSpeakerNotes(" + id + "," + notes + ")");
  }
  void SetMiniRemoteMinimumSize(int w, int h) override {
    Add("SetMiniRemoteMinimumSize(" + std::to_string(w) + "," + std::to_string(h) + ")");
  }
  void AdjustHeight(int change) override { Add("AdjustHeight(" + std::to_string(change) + ")"); }
  void SaveState(int size, bool expanded) override {
    Add("SaveState(" + std::to_string(size) + "," + (expanded ? "true" : "false") + ")");
  }
  void OpenRemote() override { Add("OpenRemote"); }
  void CloseRemote() override { Add("CloseRemote"); }
  // The theme argument is left out of the entry: a page that reports b7, light and beta is
  // recorded as SD.OnBridgeInitialized(b7,beta). OnWebAppInitialized does record the theme.
  void StreamDeckBridgeInitialized(CefRefPtr<CefBrowser>, const CefString& build, const CefString&,
                                   const CefString& track) override {
    Add("SD.OnBridgeInitialized(" + Text(build) + "," + Text(track) + ")");
  }
  void StreamDeckNativeCallback(CefRefPtr<CefBrowser>, const CefString& id, const CefString& result) override {
    Add("SD.OnNativeCallback(" + Text(id) + "," + Text(result) + ")");
  }
  void StreamDeckPropertyChanged(CefRefPtr<CefBrowser>, const CefString& name, CefRefPtr<CefValue> value) override {
    Add("SD.OnPropertyChanged(" + Text(name) + "," + Describe(value) + ")");
  }
  void StreamDeckShowMiniRemote(CefRefPtr<CefBrowser>) override { Add("SD.OnShowMiniRemote"); }
  void StreamDeckHideMiniRemote(CefRefPtr<CefBrowser>) override { Add("SD.OnHideMiniRemote"); }
  void StreamDeckEnterBroadcastMode(CefRefPtr<CefBrowser>) override { Add("SD.OnEnterBroadcastMode"); }
  void StreamDeckExitBroadcastMode(CefRefPtr<CefBrowser>) override { Add("SD.OnExitBroadcastMode"); }
  void StreamDeckStageRenderingStarted(CefRefPtr<CefBrowser>) override { Add("SD.OnStageRenderingStarted"); }
  void StreamDeckStageRenderingStopped(CefRefPtr<CefBrowser>) override { Add("SD.OnStageRenderingStopped"); }
  // Includes the identifier of the browser that was passed on, which shows that the request stays
  // tied to its sender: 7 for the fixture's default browser.
  void EnumerateScreenshareSources(CefRefPtr<CefBrowser> browser, bool screens, bool windows, int id) override {
    Add("EnumerateSources(" + std::to_string(browser->GetIdentifier()) + "," + (screens ? "true" : "false") + "," +
        (windows ? "true" : "false") + "," + std::to_string(id) + ")");
  }
  CefRefPtr<CefBrowser> GetMainWindowBrowser() override { return main_window; }
  // Acts as a lookup by browser identifier: an unknown one returns false and leaves no entry, so
  // an empty call list means that no window was resized.
  bool ResizeWindow(int id, int w, int h) override {
    if (id != window_browser_id) return false;
    Add("ResizeTo(" + std::to_string(w) + "," + std::to_string(h) + ")");
    return true;
  }
  bool SetWindowMinimumSize(int id, int w, int h) override {
    if (id != window_browser_id) return false;
    Add("SetMinimumSize(" + std::to_string(w) + "," + std::to_string(h) + ")");
    return true;
  }
};

using ArgsFn = std::function<void(CefRefPtr<CefListValue>)>;

// Without a fill function the message keeps an empty argument list. Several tests depend on that
// to see how missing arguments are read.
CefRefPtr<CefProcessMessage> Message(const std::string& name, const ArgsFn& fill = nullptr) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  if (fill) fill(message->GetArgumentList());
  return message;
}

// Calls the dispatcher directly, with no page or renderer behind it. GoogleTest builds a new
// fixture for each test, so recorded calls, sent messages and the focus flag do not carry over
// from one test to the next.
class DispatcherTest : public ::testing::Test {
 protected:
  // Presents the message as coming from the renderer process and from the main frame of the given
  // browser, whose URL decides whether the frame may use the bridge. The browser must have been
  // built with a URL, since its main frame is passed on. The return value is the dispatcher's own.
  bool Dispatch(CefRefPtr<CefProcessMessage> message, CefRefPtr<FakeBrowser> from = nullptr) {
    if (!from) from = sender_;
    return client::DispatchBridgeMessage(targets_, nullptr, editable_, from, from->GetMainFrame(), PID_RENDERER,
                                         message);
  }
  RecordingTargets targets_;
  // Written by the dispatcher when a focus report arrives. It starts false, so the first report of
  // true is a visible change.
  bool editable_ = false;
  // Identifier 7 comes back in the expected entries and must equal window_browser_id wherever a
  // resize should succeed.
  CefRefPtr<FakeBrowser> sender_ = new FakeBrowser(7, "https://app.test/talk#room");
};

// Each row gives a name, its arguments, the exact calls in order and the returned value. The value
// does not tell whether anything happened: kResizeTo resizes the window and still returns false,
// just as an unknown name does. Only the call list separates the two. A new page-to-browser name
// that reaches the targets needs a row here, or a test of its own if it sends a reply.
TEST_F(DispatcherTest, EveryPageMessageReachesItsTargetsWithItsResult) {
  struct Case {
    const char* name;
    ArgsFn args;
    std::vector<std::string> calls;
    bool result;
  } cases[] = {
      {kEnumerateScreenshareMedia, [](auto a) { a->SetInt(0, 4); a->SetBool(1, true); a->SetBool(2, false); },
       {"EnumerateSources(7,true,false,4)"}, false},
      {kNativeCallback, [](auto a) { a->SetString(0, "1"); a->SetString(1, "{\"a\":1}"); },
       {"SD.OnNativeCallback(1,{\"a\":1})", "Remote.OnNativeResponse(1,{\"a\":1})",
        "CompleteScriptResult(1,{\"a\":1})"},
       false},
      {kPropertyChanged, [](auto a) { a->SetString(0, "userId"); a->SetString(1, "u1"); },
       {"SD.OnPropertyChanged(userId,'u1')", "Remote.OnMainPropertyChanged(userId,'u1')",
        "Controller.OnPropertyChanged(userId,'u1')"},
       true},
      {kBridgeInitialized,
       [](auto a) {
         // The entries are build, theme, release track and feature list, in that order. The
         // dispatcher stores build, track and features before it announces the initialisation, and
         // the expected calls pin that order.
         a->SetString(0, "b7");
         a->SetString(1, "light");
         a->SetString(2, "beta");
         auto features = CefListValue::Create();
         features->SetString(0, "f1");
         // An integer among the features is read as an empty string and keeps its place, which is
         // why the row expects "f1," with a trailing comma.
         features->SetInt(1, 2);
         // The list must be complete before this call: SetList hands ownership of an unowned list
         // to the message and invalidates the local reference.
         a->SetList(3, features);
       },
       {"SetWebAppBuild(b7)", "SetWebAppReleaseTrack(beta)", "SetWebAppFeatures(f1,)",
        "SD.OnBridgeInitialized(b7,beta)", "OnWebAppInitialized(b7,light,beta)"},
       false},
      // Only two entries: no release track and no features are stored.
      {kBridgeInitialized, [](auto a) { a->SetString(0, "b8"); a->SetString(1, "dark"); },
       {"SetWebAppBuild(b8)", "SD.OnBridgeInitialized(b8,)", "OnWebAppInitialized(b8,dark,)"}, false},
      {kSendOrvikControlMessage, [](auto a) { a->SetString(0, "gApp.x()"); }, {"ExecuteInMainApp(gApp.x())"}, true},
      // The identifier travels as the page sent it; the renderer puts its own browser's there.
      {kMiniRemoteOpen, [](auto a) { a->SetInt(0, 12); }, {"OnRemoteOpened(12)"}, true},
      {kMiniRemoteClosed, nullptr, {"OnRemoteClosed"}, true},
      {kMiniRemoteSaveState, [](auto a) { a->SetInt(0, 18); a->SetBool(1, true); }, {"SaveState(18,true)"}, true},
      {kGetSpeakerNotes, [](auto a) { a->SetString(0, "r1"); }, {"GetSpeakerNotes(r1)"}, true},
      {kSetSpeakerNotes, [](auto a) { a->SetString(0, "r2"); a->SetString(1, "n"); }, {"SetSpeakerNotes(r2,n)"}, true},
      {kSetMinimumMiniRemoteSize, [](auto a) { a->SetInt(0, 300); a->SetInt(1, 200); },
       {"SetMiniRemoteMinimumSize(300,200)"}, true},
      {kAdjustHeight, [](auto a) { a->SetInt(0, -40); }, {"AdjustHeight(-40)"}, true},
      {kToggleBroadcastMode, nullptr, {"ToggleBroadcastWindow"}, false},
      {kShowMiniRemote, nullptr, {"SD.OnShowMiniRemote", "OpenRemote"}, true},
      {kHideMiniRemote, nullptr, {"SD.OnHideMiniRemote", "CloseRemote"}, true},
      {kEnterBroadcastMode, nullptr, {"SD.OnEnterBroadcastMode"}, true},
      {kExitBroadcastMode, nullptr, {"SD.OnExitBroadcastMode"}, true},
      {kStageRenderingStarted, nullptr, {"SD.OnStageRenderingStarted"}, true},
      {kStageRenderingStopped, nullptr, {"SD.OnStageRenderingStopped"}, true},
      {kStreamDeckPromptAskChanged, [](auto a) { a->SetBool(0, true); }, {"SetShowStreamDeckPrompt(true)"}, false},
      {kResizeTo, [](auto a) { a->SetInt(0, 800); a->SetInt(1, 600); }, {"ResizeTo(800,600)"}, false},
      {kSetMinimumSize, [](auto a) { a->SetInt(0, 640); a->SetInt(1, 480); }, {"SetMinimumSize(640,480)"}, false},
      {kVirtualCameraInstall, nullptr, {"InstallVirtualCamera"}, false},
      {kVirtualCameraUninstall, nullptr, {"UninstallVirtualCamera"}, false},
      {orvik::kSupportViewDidAppearMessage, nullptr, {"OnCameraSupportViewDidAppear"}, false},
      {orvik::kSupportViewWillDisappearMessage, nullptr, {"OnCameraSupportViewWillDisappear"}, false},
      // Recognised only.
      {kRequestRelaunch, nullptr, {}, false},
      {kRequestReboot, nullptr, {}, false},
      {kMainAppWindowResizeTo, [](auto a) { a->SetInt(0, 1); a->SetInt(1, 2); }, {}, false},
      {kMainAppWindowSetIsFloatingTo, [](auto a) { a->SetBool(0, true); }, {}, false},
      {kCameraAuthorize, nullptr, {}, false},
      {kMicrophoneAuthorize, nullptr, {}, false},
      {kVirtualCameraAuthorize, nullptr, {}, false},
      // Unknown, and differing only in case.
      {"notInTheCatalogue", nullptr, {}, false},
      {"ResizeTo", [](auto a) { a->SetInt(0, 1); a->SetInt(1, 2); }, {}, false},
  };
  // Matches sender_. With the default of -1 the kResizeTo and kSetMinimumSize rows would record
  // nothing and fail.
  targets_.window_browser_id = 7;
  for (const Case& c : cases) {
    targets_.calls.clear();
    EXPECT_EQ(Dispatch(Message(c.name, c.args)), c.result) << c.name;
    EXPECT_EQ(targets_.calls, c.calls) << c.name;
  }
  // None of the rows above may send anything back to the page. Messages that are answered have
  // their own tests below, which look at the frame instead of the call list.
  EXPECT_TRUE(sender_->frame()->Sent().empty());
}

// The messages carry no arguments, hence the empty identifier in "(,)" and the value "none". Show
// and hide still notify the SD receiver and return true; just OpenRemote and CloseRemote drop out.
// With an empty name and no mini remote, kPropertyChanged returns false where the full row above
// returns true.
TEST_F(DispatcherTest, WithoutAMiniRemoteTheRemoteRowsDoNothing) {
  targets_.has_mini_remote = false;
  struct Case {
    const char* name;
    std::vector<std::string> calls;
    bool result;
  } cases[] = {
      {kSendOrvikControlMessage, {}, false}, {kMiniRemoteOpen, {}, false},
      {kMiniRemoteClosed, {}, false},        {kAdjustHeight, {}, false},
      {kShowMiniRemote, {"SD.OnShowMiniRemote"}, true},
      {kHideMiniRemote, {"SD.OnHideMiniRemote"}, true},
      {kNativeCallback, {"SD.OnNativeCallback(,)"}, false},
      {kPropertyChanged, {"SD.OnPropertyChanged(,none)"}, false},
  };
  for (const Case& c : cases) {
    targets_.calls.clear();
    EXPECT_EQ(Dispatch(Message(c.name)), c.result) << c.name;
    EXPECT_EQ(targets_.calls, c.calls) << c.name;
  }
}

TEST_F(DispatcherTest, FocusReportIsStoredAndAnsweredTrue) {
  EXPECT_TRUE(Dispatch(Message(kFocusedNodeChanged, [](auto a) { a->SetBool(0, true); })));
  EXPECT_TRUE(editable_);
  // Sent after the true report so that the flag has something to clear; on a fresh fixture a check
  // for false would pass without any dispatch.
  EXPECT_TRUE(Dispatch(Message(kFocusedNodeChanged, [](auto a) { a->SetBool(0, false); })));
  EXPECT_FALSE(editable_);
}

// The negative identifier shows that the number is written into the address with its sign. The
// theme changes between the two requests, so the address has to follow the theme in force at each
// request and cannot be built once and kept.
TEST_F(DispatcherTest, PickerRequestAnswersTheSenderWithThePickerAddress) {
  for (const char* theme : {"dark", "light"}) {
    targets_.theme = theme;
    EXPECT_FALSE(Dispatch(Message(kGetScreenshareMedia, [](auto a) { a->SetInt(0, -12); })));
  }
  auto sent = sender_->frame()->Sent();
  // Stops the test here on a mismatch, because the lines below index into the vector.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]->GetName().ToString(), kLaunchUrl);
  EXPECT_EQ(sent[0]->GetArgumentList()->GetString(0).ToString(),
            "http://orvik-client/screenshare/index.html?id=-12&theme=dark");
  // The second argument holds the size of the picker window, separate from the address in the
  // first.
  EXPECT_EQ(sent[0]->GetArgumentList()->GetString(1).ToString(), "width=659,height=629");
  EXPECT_EQ(sent[1]->GetArgumentList()->GetString(0).ToString(),
            "http://orvik-client/screenshare/index.html?id=-12&theme=light");
}

// The request came from the page in the main window, so the choice made in the picker has to go
// there. The picker's own address has the internal origin, which is accepted beside the app's.
TEST_F(DispatcherTest, PickerChoiceAnswersTheMainWindowNotThePicker) {
  CefRefPtr<FakeBrowser> main_window = new FakeBrowser(1, "https://app.test/talk");
  CefRefPtr<FakeBrowser> picker = new FakeBrowser(9, "http://orvik-client/screenshare/index.html?id=3", true);
  targets_.main_window = main_window;
  EXPECT_FALSE(Dispatch(Message(kScreenshareMediaSelected,
                                [](auto a) {
                                  // Identifier, source, label and kind. In the answer the success
                                  // flag goes in front and "desktop" is inserted after the
                                  // identifier, so the source moves from index 1 to 3, the label
                                  // from 2 to 4 and the kind from 3 to 5.
                                  a->SetInt(0, 3);
                                  a->SetString(1, "screen:1:0");
                                  a->SetString(2, "Display 1");
                                  a->SetString(3, "screen");
                                }),
                        picker));
  EXPECT_TRUE(picker->frame()->Sent().empty());
  auto sent = main_window->frame()->Sent();
  ASSERT_EQ(sent.size(), 1u);
  CefRefPtr<CefListValue> args = sent[0]->GetArgumentList();
  EXPECT_EQ(sent[0]->GetName().ToString(), kGetScreenshareMediaSuccess);
  ASSERT_EQ(args->GetSize(), 6u);
  EXPECT_TRUE(args->GetBool(0));
  EXPECT_EQ(args->GetInt(1), 3);
  EXPECT_EQ(args->GetString(2).ToString(), "desktop");
  EXPECT_EQ(args->GetString(3).ToString(), "screen:1:0");
  EXPECT_EQ(args->GetString(4).ToString(), "Display 1");
  EXPECT_EQ(args->GetString(5).ToString(), "screen");

  // Without a main window the answer has no target and is dropped.
  targets_.main_window = nullptr;
  // Shows that a null main window is tolerated and that the result stays false, the same value as
  // for a delivered answer.
  EXPECT_FALSE(Dispatch(Message(kScreenshareMediaSelected), picker));
}

// The capabilities travel as a nested dictionary in the first argument: "gpu", set in
// RecordingTargets, is found again under hardwareInfo and then gpuName.
TEST_F(DispatcherTest, CapabilitiesRequestAnswersTheSender) {
  EXPECT_FALSE(Dispatch(Message(kGetAppCapabilities)));
  auto sent = sender_->frame()->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->GetName().ToString(), kReportAppCapabilities);
  CefRefPtr<CefDictionaryValue> dict = sent[0]->GetArgumentList()->GetDictionary(0);
  // The next line dereferences the dictionary, so a reply of another shape must end the test here.
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->GetDictionary("hardwareInfo")->GetString("gpuName").ToString(), "gpu");
}

TEST_F(DispatcherTest, ResizeFromABrowserOfNoWindowDoesNothing) {
  // The sender is browser 7, so ResizeWindow finds no match, returns false and records nothing.
  targets_.window_browser_id = 99;
  EXPECT_FALSE(Dispatch(Message(kResizeTo, [](auto a) { a->SetInt(0, 800); a->SetInt(1, 600); })));
  EXPECT_TRUE(targets_.calls.empty());
}

TEST_F(DispatcherTest, FramesOffTheAppAndInternalOriginsAreRefused) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://app.test/other/page", true},
      {"https://APP.test:443/", true},
      {"http://orvik-client/mini-remote/index.html", true},
      {"http://app.test/talk", false},             // another scheme
      {"https://app.test:8443/talk", false},       // another port
      {"https://evil.test/?u=https://app.test/", false},
      {"https://app.test.evil.test/", false},
      {"http://orvik-client.evil.test/", false},
      {"https://user@evil.test/", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"file:///tmp/x.html", false},
  };
  for (const Case& c : cases) {
    // A new browser for each URL starts with an empty list of sent messages. The identifier stays
    // 7, so the rows differ in nothing but the address.
    CefRefPtr<FakeBrowser> from = new FakeBrowser(7, c.url);
    targets_.calls.clear();
    // The two messages cover both effects of a dispatch: this one reaches a target, the next one
    // makes the dispatcher reply to the frame. An accepted frame therefore shows exactly one of
    // each and a refused frame none. The return values are ignored because both messages return
    // false even when they are handled.
    Dispatch(Message(kVirtualCameraInstall), from);
    Dispatch(Message(kGetScreenshareMedia, [](auto a) { a->SetInt(0, 1); }), from);
    EXPECT_EQ(targets_.calls.size(), c.allowed ? 1u : 0u) << c.url;
    EXPECT_EQ(from->frame()->Sent().size(), c.allowed ? 1u : 0u) << c.url;
  }
  // The focus report carries nothing the page can abuse and is taken from any frame.
  CefRefPtr<FakeBrowser> foreign = new FakeBrowser(8, "https://evil.test/");
  EXPECT_TRUE(Dispatch(Message(kFocusedNodeChanged, [](auto a) { a->SetBool(0, true); }), foreign));
  EXPECT_TRUE(editable_);
}

TEST_F(DispatcherTest, MessagesWithMissingOrMistypedArgumentsReadAsEmptyValues) {
  targets_.window_browser_id = 7;
  // The string "800" at index 0 is not converted to a number, and index 1 is absent. Both read as
  // 0, and the resize is still carried out with those values.
  EXPECT_FALSE(Dispatch(Message(kResizeTo, [](auto a) { a->SetString(0, "800"); })));
  EXPECT_EQ(targets_.calls, std::vector<std::string>{"ResizeTo(0,0)"});
  targets_.calls.clear();
  std::string huge(4 << 20, 'x');
  // The integer 5 is read as an empty identifier, while the 4,194,304 characters of notes must
  // arrive uncut. The recorded entry is then 18 characters longer than the notes, the length of
  // "SetSpeakerNotes(,)".
  EXPECT_TRUE(Dispatch(Message(kSetSpeakerNotes, [&](auto a) { a->SetInt(0, 5); a->SetString(1, huge); })));
  ASSERT_EQ(targets_.calls.size(), 1u);
  EXPECT_EQ(targets_.calls[0].size(), huge.size() + std::string("SetSpeakerNotes(,)").size());
}

TEST(BridgeEvaluationsTest, ARendererThatEndsEndsItsBrowsersEvaluations) {
  // Declared before the context, so it is destroyed after it and the replaced folders stay in
  // place for the context's whole life. The settings path is reset once they are in place and
  // again at the end, while they still are.
  orvik::testing::ScopedKnownFolders folders;
  orvik::AppSettings::ResetFilePathForTesting();
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString("orvik-hybrid.exe --use-native");
  // EndBridgeEvaluations takes just a browser, yet the count below falls in this context's
  // registry, so the context has to exist before the call.
  client::MainContextImpl context(line, true, "1.2.3", nullptr);
  auto registry = context.GetPendingScriptResults();
  // A null URL gives a browser without a main frame. Its evaluation is counted as pending all the
  // same.
  CefRefPtr<FakeBrowser> ended = new FakeBrowser(4, nullptr);
  CefRefPtr<FakeBrowser> other = new FakeBrowser(5, nullptr);
  bool called = false;
  registry->Evaluate(ended, L"return 1;", [&](const std::wstring&) { called = true; });
  registry->Evaluate(other, L"return 1;", nullptr);
  client::EndBridgeEvaluations(ended);
  // A null browser must be accepted and end nothing: of the two evaluations started, the one for
  // the other browser is still pending afterwards.
  client::EndBridgeEvaluations(nullptr);
  EXPECT_EQ(registry->PendingCount(), 1u);
  // A result that turns up after the end finds no evaluation to complete. The callback must have
  // run neither at the end nor now.
  EXPECT_FALSE(registry->Complete(ended, L"1", L"1"));
  EXPECT_FALSE(called);
  orvik::AppSettings::ResetFilePathForTesting();
}

// A set drops repeated names, so equal sizes prove that no name occurs twice in its list. Checking
// one set against the other is enough, since a shared name would be in both.
TEST(BridgeCatalogueTest, NamesAreDistinctInEachDirectionAndNeverShared) {
  std::set<std::string> page_to_browser(kPageToBrowserMessages.begin(), kPageToBrowserMessages.end());
  std::set<std::string> browser_to_page(kBrowserToPageMessages.begin(), kBrowserToPageMessages.end());
  EXPECT_EQ(page_to_browser.size(), kPageToBrowserMessages.size());
  EXPECT_EQ(browser_to_page.size(), kBrowserToPageMessages.size());
  for (const auto& name : page_to_browser) EXPECT_EQ(browser_to_page.count(name), 0u) << name;
}

}  // namespace
