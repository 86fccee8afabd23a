// gHybrid on real pages: its members and their protection, its requests and exceptions, and the
// state reports that update every context and call the registered callbacks.
#include "browser/bridge_messages.h"
#include "browser/bridge_records.h"
#include "include/cef_parser.h"
#include "renderer/tests/bridge_page_support.h"

namespace bridge_page {
namespace {

using namespace client;

// Wraps one report for SendToPage, with the data as argument 0. The title-bar click has no data
// and passes nullptr, which leaves the argument list empty instead of storing a null entry.
CefRefPtr<CefProcessMessage> Report(const char* name, CefRefPtr<CefDictionaryValue> dictionary) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  if (dictionary) message->GetArgumentList()->SetDictionary(0, dictionary);
  return message;
}

// Builds the data through VirtualCameraState and its ToDictionary instead of writing keys by hand,
// so the tests send whatever shape that record produces and follow changes to it.
CefRefPtr<CefDictionaryValue> CameraReport(int state, std::vector<std::string> clients) {
  VirtualCameraState camera;
  camera.state = VirtualCameraStatusInfo(state, "");
  camera.clients = std::move(clients);
  return camera.ToDictionary();
}

// One page runs the probes and logs their results as a single JSON line, which the checks below
// read by key. Calls that may throw go through err(), which returns the exception's message or
// 'none', so an exception there does not end the script. Member names are sorted before they are
// joined, so the order in which they were created does not matter.
TEST_F(BridgePageTest, GHybridHasItsMembersAndCannotBeReplaced) {
  // The script is not in strict mode, so assigning to or deleting a protected property fails
  // silently. That is why window.gHybrid is compared with the object saved in g after both
  // attempts; in strict mode either statement would throw and the log line would not be reached.
  ServePage(kAppUrl, R"(<html><body><script>
    var g = window.gHybrid, out = {};
    function err(f) { try { f(); return 'none'; } catch (e) { return e.message; } }
    out.same = window.gHybrid === g;
    out.version = JSON.stringify(g.apiVersion);
    window.gHybrid = 5;
    out.afterAssign = window.gHybrid === g;
    delete window.gHybrid;
    out.afterDelete = window.gHybrid === g;
    out.enumerable = Object.keys(window).indexOf('gHybrid') >= 0;
    out.top = Object.keys(g).sort().join(',');
    out.capabilities = Object.keys(g.capabilities).sort().join(',');
    out.camera = Object.keys(g.capabilities.camera).sort().join(',');
    out.cores = g.capabilities.hardwareInfo.cpuCores;
    out.mainAppWindow = Object.keys(g.windows.mainAppWindow).sort().join(',');
    out.virtualCamera = Object.keys(g.virtualCamera).sort().join(',');
    out.resizeOne = err(function () { g.windows.mainAppWindow.resizeTo(800); });
    out.resizeText = err(function () { g.windows.mainAppWindow.resizeTo(800, '600'); });
    out.resizeThree = err(function () { g.windows.mainAppWindow.resizeTo(800, 600, 1); });
    out.setterNone = err(function () { g.virtualCamera.setStateChangeCallback(); });
    out.setterUndefined = err(function () { g.virtualCamera.setStateChangeCallback(undefined); });
    out.setterNumber = err(function () { g.capabilities.camera.setAuthorizationChangeCallback(42); });
    out.setterText = err(function () { g.setTitlebarButtonClickedCallback('f'); });
    out.floatingBefore = g.windows.mainAppWindow.isFloating;
    g.windows.mainAppWindow.isFloating = 'yes';
    out.floatingText = g.windows.mainAppWindow.isFloating;
    g.windows.mainAppWindow.isFloating = true;
    out.floatingAfter = g.windows.mainAppWindow.isFloating;
    out.reboot = g.requestReboot('now');
    g.apiVersion = 2;
    out.apiVersionReplaced = g.apiVersion;
    console.log('hybrid ' + JSON.stringify(out));
  </script></body></html>)");
  CefRefPtr<CefBrowser> main = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console hybrid "));
  // The prefix "console hybrid " is 15 characters long, so substr(15) leaves just the JSON text.
  CefRefPtr<CefValue> out = CefParseJSON(Log().Matching("console hybrid ")[0].substr(15), JSON_PARSER_RFC);
  ASSERT_TRUE(out);
  CefRefPtr<CefDictionaryValue> o = out->GetDictionary();
  EXPECT_TRUE(o->GetBool("same"));
  EXPECT_EQ(o->GetString("version").ToString(), "{\"major\":1,\"minor\":0,\"patch\":0}");
  EXPECT_TRUE(o->GetBool("afterAssign"));
  EXPECT_TRUE(o->GetBool("afterDelete"));
  EXPECT_FALSE(o->GetBool("enumerable"));
  EXPECT_EQ(o->GetString("top").ToString(),
            "apiVersion,capabilities,onAfterVirtualCameraSupportViewOpened,onBeforeVirtualCameraSupportViewCloses,"
            "requestReboot,requestRelaunch,setTitlebarButtonClickedCallback,virtualCamera,windows");
  EXPECT_EQ(o->GetString("capabilities").ToString(), "camera,hardwareInfo,microphone,nativeSeg,supportsWebMiniRemote");
  EXPECT_EQ(o->GetString("camera").ToString(), "authorization,authorize,setAuthorizationChangeCallback");
  // The core count is text, not a number: GetString on an integer entry would give an empty string
  // and fail here.
  EXPECT_EQ(o->GetString("cores").ToString(), "8");
  EXPECT_EQ(o->GetString("mainAppWindow").ToString(), "isFloating,resizeTo");
  EXPECT_EQ(o->GetString("virtualCamera").ToString(),
            "authorize,clients,install,setClientsChangeCallback,setStateChangeCallback,state,uninstall");
  // Too few arguments and wrong types are told apart: resizeTo(800) is missing one, resizeTo(800,
  // '600') has two but one is text. A surplus argument is no error; resizeTo(800, 600, 1) goes out
  // below as [800, 600].
  EXPECT_EQ(o->GetString("resizeOne").ToString(), "Missing arguments. Pass two values.");
  EXPECT_EQ(o->GetString("resizeText").ToString(), "Invalid arguments. Pass two integers.");
  EXPECT_EQ(o->GetString("resizeThree").ToString(), "none");
  // Omitting the argument and passing undefined give different messages, so a setter has to look
  // at the number of arguments and not just at the value.
  EXPECT_EQ(o->GetString("setterNone").ToString(), "Missing argument. Pass a value.");
  EXPECT_EQ(o->GetString("setterUndefined").ToString(), "Invalid argument. Pass a function or null.");
  EXPECT_EQ(o->GetString("setterNumber").ToString(), "Invalid argument. Pass a function or null.");
  EXPECT_EQ(o->GetString("setterText").ToString(), "Invalid argument. Pass a function or null.");
  EXPECT_FALSE(o->GetBool("floatingBefore"));
  // The text 'yes' is not coerced to true: the flag keeps its old value, and the message list
  // below shows that this assignment sends nothing either.
  EXPECT_FALSE(o->GetBool("floatingText"));
  EXPECT_TRUE(o->GetBool("floatingAfter"));
  // JSON.stringify drops keys whose value is undefined, so the missing key is the proof that
  // requestReboot returned nothing.
  EXPECT_FALSE(o->HasKey("reboot"));  // undefined
  // The protection covers the gHybrid property of window, not the object's own members: apiVersion
  // can be overwritten.
  EXPECT_EQ(o->GetInt("apiVersionReplaced"), 2);
  // The full list also proves what was not sent. The two failed resizes leave no entry, and
  // requestReboot('now') goes out without its argument.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"message MainAppWindow.ResizeTo [800, 600]",
                                                  "message MainAppWindow.SetIsFloatingTo [true]",
                                                  "message AppCapabilities.RequestReboot []"}));
  // The floating flag belongs to the process and outlives this page, so it is put back; the next
  // test expects to read false first.
  Run(main, "gHybrid.windows.mainAppWindow.isFloating = false;");
}

// Two things are told apart here. The floating flag set by one page is seen by the other, while
// overwriting apiVersion in one page leaves the other's object alone: there, major is still 1,
// whereas reading it from the overwritten value 2 would give undefined.
TEST_F(BridgePageTest, ContextsOfOneProcessHaveObjectsOfTheirOwnAndShareTheFloatingFlag) {
  ServePage(kAppUrl, R"(<html><body><script>
    gHybrid.windows.mainAppWindow.isFloating = true;
    gHybrid.apiVersion = 2;
    console.log('hybrid set');
  </script></body></html>)");
  ServePage("http://app.test/other.html", R"(<html><body><script>
    console.log('other floating=' + gHybrid.windows.mainAppWindow.isFloating + ' major=' + gHybrid.apiVersion.major);
  </script></body></html>)");
  // Another context of the process, made first, has an object of its own and reads the flag the
  // page sets.
  CefRefPtr<CefBrowser> other = Open("http://app.test/other.html");
  // Opening the second page as a popup of the first is what puts both contexts in one process,
  // which the shared flag depends on.
  OpenPopup(other, kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console hybrid set"));
  // Reads both values a second time with the same log text as the page's own script, so the two
  // lines come under one prefix and can be compared as before and after.
  Run(other, "console.log('other floating=' + gHybrid.windows.mainAppWindow.isFloating + ' major=' + "
             "gHybrid.apiVersion.major);");
  ASSERT_TRUE(Log().WaitFor("console other ", 2));
  EXPECT_EQ(Log().Matching("console other "), (std::vector<std::string>{"console other floating=false major=1",
                                                                       "console other floating=true major=1"}));
  Run(other, "gHybrid.windows.mainAppWindow.isFloating = false;");
}

// The message lists are empty even for camera.authorize(1), so a stray argument is not passed on
// to the browser.
TEST_F(BridgePageTest, GHybridRequestsSendTheirMessages) {
  ServePage(kAppUrl, R"(<html><body><script>
    var g = gHybrid;
    g.capabilities.camera.authorize(1);
    g.capabilities.microphone.authorize();
    g.virtualCamera.authorize();
    g.virtualCamera.install();
    g.virtualCamera.uninstall();
    g.requestRelaunch();
    g.onAfterVirtualCameraSupportViewOpened();
    g.onBeforeVirtualCameraSupportViewCloses();
    console.log('sent');
  </script></body></html>)");
  Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console sent"));
  // The console line shows that the script reached its end; the count of 8, one for each call,
  // waits until the messages have been logged as well.
  ASSERT_TRUE(Log().WaitFor("message ", 8));
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "message Camera.Authorize []",
                            "message Microphone.Authorize []",
                            "message VirtualCamera.Authorize []",
                            "message VirtualCamera.Install []",
                            "message VirtualCamera.Uninstall []",
                            "message AppCapabilities.RequestRelaunch []",
                            "message TitlebarButton.VirtualCameraSupportViewDidAppear []",
                            "message TitlebarButton.VirtualCameraSupportViewWillDisappear []",
                        }));
  // Of the eight requests, just install and uninstall show up as calls on the test's targets.
  EXPECT_EQ(targets_->Calls(), (std::vector<std::string>{"InstallVirtualCamera", "UninstallVirtualCamera"}));
}

// Sends reports to one main frame with a sub-frame and checks which callbacks run and in what
// order. Each callback that logs 'now=' prints its argument next to what gHybrid holds at that
// moment, so a callback that ran before its own context was updated would show two different
// values. The steps build on each other: whether a report counts as a change depends on the one
// before it.
TEST_F(BridgePageTest, StateReportsUpdateEveryContextBeforeTheirCallbacksRun) {
  // The same state function is registered twice on purpose. Registrations are not merged, so one
  // change of state is expected to log two identical lines.
  ServePage(kAppUrl, R"(<html><body><script>
    var g = gHybrid;
    var state = function (s) { console.log('cb main state ' + s.rawState + ' ' + s.description + ' now=' + g.virtualCamera.state.rawState); };
    g.virtualCamera.setStateChangeCallback(state);
    g.virtualCamera.setStateChangeCallback(state);
    g.virtualCamera.setClientsChangeCallback(function (c) {
      console.log('cb main clients ' + JSON.stringify(c) + ' now=' + JSON.stringify(g.virtualCamera.clients));
    });
    g.capabilities.camera.setAuthorizationChangeCallback(function (a) {
      console.log('cb main camera ' + JSON.stringify(a) + ' now=' + g.capabilities.camera.authorization.rawState);
    });
    g.capabilities.microphone.setAuthorizationChangeCallback(function (a) { console.log('cb main microphone ' + a.rawState); });
    // A callback that throws does not keep the next one from running.
    g.setTitlebarButtonClickedCallback(function () { throw new Error('thrown by a callback'); });
    g.setTitlebarButtonClickedCallback(function () { console.log('cb main titlebar ' + arguments.length); });
    console.log('ready main');
  </script><iframe src='http://app.test/sub.html'></iframe></body></html>)");
  // The click counter ties this page to the steps below: the first click report leaves it in
  // place, the second makes it navigate away from inside its own callback.
  ServePage("http://app.test/sub.html", R"(<html><body><script>
    // Called in this frame's own context: its window is `this` and its gHybrid the one updated.
    window.mark = 'sub';
    gHybrid.virtualCamera.setClientsChangeCallback(function (c) {
      if (this.mark !== 'sub') console.log('cb sub called in another context');
      console.log('cb sub clients ' + JSON.stringify(c) + ' now=' + JSON.stringify(gHybrid.virtualCamera.clients));
    });
    var clicks = 0;
    gHybrid.setTitlebarButtonClickedCallback(function () {
      console.log('cb sub titlebar');
      // Leaving the page on the second click releases this context and its callbacks.
      if (++clicks === 2) location.assign('http://app.test/gone.html');
    });
    console.log('ready sub');
  </script></body></html>)");
  ServePage("http://app.test/gone.html", "<html><body><script>console.log('ready gone');</script></body></html>");
  CefRefPtr<CefBrowser> main = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console ready ", 2));
  // Callbacks run in the order in which the frames registered them. That order is read from the
  // ready lines, which each page logs after registering, and is not assumed.
  const bool main_first = Log().Matching("console ready ")[0] == "console ready main";

  // Numbers the end markers, so each step waits for a text of its own: mark 1, mark 2 and so on.
  int mark = 0;
  // Sends `message` and returns the callbacks' lines it caused, in order.
  auto step = [&](CefRefPtr<CefProcessMessage> message) {
    // Drops the lines of earlier steps, so what is collected afterwards belongs to this message.
    Log().Clear();
    // The report must go out before the marker script. Both are sent to the same page in that
    // order, so once the marker is logged the callbacks have had their turn, and an empty result
    // really means that none ran.
    SendToPage(main, message);
    const std::string marker = "mark " + std::to_string(++mark);
    Run(main, "console.log('" + marker + "');");
    // EXPECT and not ASSERT, because the lambda returns a value and a fatal assertion compiles
    // only in a function returning void.
    EXPECT_TRUE(Log().WaitFor("console " + marker));
    std::vector<std::string> lines;
    // The prefix "console cb " is 11 characters long; what remains starts with the frame's name,
    // such as "main clients".
    for (const auto& line : Log().Matching("console cb ")) lines.push_back(line.substr(11));
    return lines;
  };
  auto both = [&](const std::string& main_line, const std::string& sub_line) {
    return main_first ? std::vector<std::string>{main_line, sub_line} : std::vector<std::string>{sub_line, main_line};
  };

  // New clients, same state: only the clients callbacks, each frame already updated.
  EXPECT_EQ(step(Report(bridge::kReportVirtualCamera, CameraReport(3, {"Meet"}))),
            both("main clients [\"Meet\"] now=[\"Meet\"]", "sub clients [\"Meet\"] now=[\"Meet\"]"));
  // Repeating the report of the previous step changes neither state nor clients, so no callback
  // runs.
  EXPECT_TRUE(step(Report(bridge::kReportVirtualCamera, CameraReport(3, {"Meet"}))).empty());
  // State and clients: every state call (twice, registered twice) before any clients call.
  std::vector<std::string> expected = {"main state 4 installing now=4", "main state 4 installing now=4"};
  for (const auto& line : both("main clients [\"Meet\",\"Zoom\"] now=[\"Meet\",\"Zoom\"]",
                               "sub clients [\"Meet\",\"Zoom\"] now=[\"Meet\",\"Zoom\"]"))
    expected.push_back(line);
  // State goes from 3 to 4 and the clients from one to two, so both kinds of callback are due: two
  // state lines first, then one clients line per frame.
  EXPECT_EQ(step(Report(bridge::kReportVirtualCamera, CameraReport(4, {"Meet", "Zoom"}))), expected);

  AppCapabilities capabilities;
  capabilities.camera = AuthorizationState(2, "blocked");
  capabilities.hardwareInfo.cpuCores = "8";
  // The microphone callback must stay silent although its data travels in the same report. The
  // sub-frame registered no camera callback, so the main frame's line is the whole result.
  EXPECT_EQ(step(Report(bridge::kReportAppCapabilities, capabilities.ToDictionary())),
            (std::vector<std::string>{
                "main camera {\"additionalInfo\":\"blocked\",\"description\":\"denied\",\"rawState\":2} now=2"}));
  capabilities.hardwareInfo.cpuCores = "16";
  // A new core count has no callback, yet it is stored: the page opened further down reads 16.
  EXPECT_TRUE(step(Report(bridge::kReportAppCapabilities, capabilities.ToDictionary())).empty());

  EXPECT_TRUE(step(Report(bridge::kReportAppWindows, MainAppWindowState{true}.ToDictionary())).empty());
  Run(main, "console.log('floating ' + gHybrid.windows.mainAppWindow.isFloating);");
  EXPECT_TRUE(Log().WaitFor("console floating true"));

  // The main frame's first callback throws, and its second still logs, with no arguments passed.
  // For the sub-frame this is click one of two.
  EXPECT_EQ(step(Report(bridge::kReportTitlebarButtonClicked, nullptr)), both("main titlebar 0", "sub titlebar"));

  // null in one frame removes that key's callbacks of every frame, and only that key's.
  Run(main, "gHybrid.virtualCamera.setStateChangeCallback(null);");
  // State falls from 4 to 3 and Zoom leaves the clients. With the state callbacks removed, the
  // clients lines are all that is left of the two changes.
  EXPECT_EQ(step(Report(bridge::kReportVirtualCamera, CameraReport(3, {"Meet"}))),
            both("main clients [\"Meet\"] now=[\"Meet\"]", "sub clients [\"Meet\"] now=[\"Meet\"]"));

  // A page created in the process after the reports starts from the reported state.
  ServePage("http://app.test/later.html", "<html><body></body></html>");
  // The popup shares the main page's process, so its values come from the reports above: 16 cores,
  // camera state 2 and the client Meet.
  CefRefPtr<CefBrowser> later = OpenPopup(main, "http://app.test/later.html");
  ASSERT_TRUE(later);
  Run(later, "console.log('later ' + gHybrid.capabilities.hardwareInfo.cpuCores + ' ' + "
             "gHybrid.capabilities.camera.authorization.rawState + ' ' + JSON.stringify(gHybrid.virtualCamera.clients));");
  EXPECT_TRUE(Log().WaitFor("console later 16 2 [\"Meet\"]"));

  // After the sub-frame has left its page, its callbacks no longer run; the main frame's do.
  EXPECT_EQ(step(Report(bridge::kReportTitlebarButtonClicked, nullptr)), both("main titlebar 0", "sub titlebar"));
  // The sub-frame's navigation finishes on its own time. Waiting for the new page matters for the
  // next step, which would otherwise reach the old callbacks, and must come before that step
  // clears the log.
  ASSERT_TRUE(Log().WaitFor("console ready gone"));
  EXPECT_EQ(step(Report(bridge::kReportTitlebarButtonClicked, nullptr)),
            std::vector<std::string>{"main titlebar 0"});
  EXPECT_EQ(step(Report(bridge::kReportVirtualCamera, CameraReport(3, {"Teams"}))),
            std::vector<std::string>{"main clients [\"Teams\"] now=[\"Teams\"]"});

  // Restore the process's state for the suites that follow.
  SendToPage(main, Report(bridge::kReportAppCapabilities, AppExtraInfo()->GetDictionary("appCapabilities")));
  // The steps also left Teams as a client and the floating flag set. Each report replaces one part
  // of the state, so restoring the capabilities alone would not be enough.
  SendToPage(main, Report(bridge::kReportVirtualCamera, AppExtraInfo()->GetDictionary("virtualCamera")));
  SendToPage(main, Report(bridge::kReportAppWindows, AppExtraInfo()->GetDictionary("appWindows")));
}

}  // namespace
}  // namespace bridge_page

namespace bridge_page {
namespace {

// The values travel in two stages: a report puts them into the process's state, then a page
// created later reads them from its own gHybrid. The keys blob and nested are not part of the
// usual capabilities and still reach the page.
TEST_F(BridgePageTest, ReportedValuesBecomePageValuesToAnyDepth) {
  ServePage("http://app.test/values.html", R"(<html><body><script>
    var c = gHybrid.capabilities;
    console.log('values blob=' + (c.blob instanceof ArrayBuffer) + ':' + c.blob.byteLength + ':' +
                new Uint8Array(c.blob)[2] + ' nested=' + JSON.stringify(c.nested) + ' cores=' + c.hardwareInfo.cpuCores);
  </script></body></html>)");
  ServePage(kAppUrl, "<html><body></body></html>");
  CefRefPtr<CefBrowser> main = Open(kAppUrl);

  CefRefPtr<CefDictionaryValue> capabilities = AppExtraInfo()->GetDictionary("appCapabilities");
  const unsigned char bytes[] = {1, 2, 250};
  // CefBinaryValue::Create copies the bytes, so the local array need not outlive the message.
  capabilities->SetBinary("blob", CefBinaryValue::Create(bytes, sizeof(bytes)));
  CefRefPtr<CefDictionaryValue> nested = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 1);
  list->SetString(1, "a");
  list->SetNull(2);
  list->SetDouble(3, 2.5);
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  inner->SetBool("deep", true);
  // CEF takes over an unowned value that is set into a container and invalidates the old
  // reference. So the containers are filled from the inside out: inner before it goes into list,
  // list before it goes into nested.
  list->SetDictionary(4, inner);
  nested->SetList("list", list);
  capabilities->SetDictionary("nested", nested);
  SendToPage(main, Report(bridge::kReportAppCapabilities, capabilities));

  // A browser of the process that brings other extra information still gets the process's state.
  CefRefPtr<CefDictionaryValue> other = AppExtraInfo();
  // Edits the entry inside other directly. The value 99 differs from the process's 8, so the line
  // the page logs shows which source was used.
  other->GetDictionary("appCapabilities")->GetDictionary("hardwareInfo")->SetString("cpuCores", "99");
  OpenPopup(main, "http://app.test/values.html", other);
  ASSERT_TRUE(Log().WaitFor("console values "));
  EXPECT_EQ(Log().Matching("console values ")[0],
            "console values blob=true:3:250 nested={\"list\":[1,\"a\",null,2.5,{\"deep\":true}]} cores=8");

  // Removes blob and nested from the process's state again, which would otherwise be seen by pages
  // of later tests.
  SendToPage(main, Report(bridge::kReportAppCapabilities, AppExtraInfo()->GetDictionary("appCapabilities")));
}

}  // namespace
}  // namespace bridge_page

namespace bridge_page {
namespace {

// Two browsers of one process each register a callback. The first click shows that both run; after
// one browser is closed, the second click shows that its callback is gone and the other's remains.
TEST_F(BridgePageTest, CallbacksOfAClosedBrowserNoLongerRun) {
  ServePage("http://app.test/a.html", R"(<html><body><script>
    gHybrid.setTitlebarButtonClickedCallback(function () { console.log('cb a'); });
  </script></body></html>)");
  ServePage("http://app.test/b.html", R"(<html><body><script>
    gHybrid.setTitlebarButtonClickedCallback(function () { console.log('cb b'); });
  </script></body></html>)");
  CefRefPtr<CefBrowser> a = Open("http://app.test/a.html");
  CefRefPtr<CefBrowser> b = OpenPopup(a, "http://app.test/b.html");
  ASSERT_TRUE(b);
  // The report goes to the first browser's page alone and still runs the second browser's
  // callback: callbacks are kept for the process, not per browser.
  SendToPage(a, Report(bridge::kReportTitlebarButtonClicked, nullptr));
  ASSERT_TRUE(Log().WaitFor("console cb ", 2));
  EXPECT_EQ(Log().Matching("console cb "), (std::vector<std::string>{"console cb a", "console cb b"}));

  // The identifier is read while the browser is still open, because the log line that confirms the
  // closing is found by it.
  const std::string id = std::to_string(b->GetIdentifier());
  RunOnUi([&] { b->GetHost()->CloseBrowser(true); });
  ASSERT_TRUE(Log().WaitFor("closed " + id));
  // Clears the lines of the first click, so a line from the second browser found below could only
  // come from the report that follows.
  Log().Clear();
  SendToPage(a, Report(bridge::kReportTitlebarButtonClicked, nullptr));
  // Logged in the same page after the report, this line marks the point by which the callbacks
  // must have run; without it the check could pass too early.
  Run(a, "console.log('after');");
  ASSERT_TRUE(Log().WaitFor("console after"));
  EXPECT_EQ(Log().Matching("console cb "), std::vector<std::string>{"console cb a"});
}

}  // namespace
}  // namespace bridge_page
