// The page API on real pages: where it is installed, what each window function sends, and the
// screen-share request from the page to the picker popup and back to the main window.
#include <algorithm>
#include <set>

#include "browser/bridge_messages.h"
#include "renderer/tests/bridge_page_support.h"
#include "testing/eventually.h"

namespace bridge_page {
namespace {

// Reports, from the page, which parts of the page API it sees.
constexpr char kReportScript[] = R"(<script>
  var names = ['getScreenshareMedia', 'enumerateScreenshareMedia', 'screenshareMediaSelected',
    'sendOrvikControlMessage', 'miniRemoteClosed', 'miniRemoteOpen', 'miniRemoteSaveState', 'getSpeakerNotes',
    'setSpeakerNotes', 'setMinimumMiniRemoteSize', 'adjustHeight', 'notifyToggleBroadcastMode', 'orvik_initialized',
    'orvik_nativeCallback', 'orvik_propertyChanged', 'orvik_showRemote', 'orvik_isStageRendering', 'resizeTo',
    'setMinimumSize', 'streamDeckPromptAskChanged'];
  // The page API's functions declare no parameters; the engine's own window.resizeTo declares two.
  var count = names.filter(function (n) { return typeof window[n] === 'function' && window[n].length === 0; }).length;
  console.log('api ' + document.title + ' functions=' + count + ' gHybrid=' + typeof window.gHybrid +
              ' cefQuery=' + typeof window.cefQuery);
</script>)";

// The title identifies the page in the line that kReportScript logs. Extra markup follows the
// script, so a page reports before the parser reaches its iframes.
std::string Page(const std::string& title, const std::string& extra = "") {
  return "<html><head><title>" + title + "</title></head><body>" + kReportScript + extra + "</body></html>";
}

// Loads one app page with three frames and lets each report what it sees. The count of 20 is the
// full list of names in the script. In the foreign frame even resizeTo does not count, because the
// engine's version declares two parameters, and the result there is 0.
TEST_F(BridgePageTest, PageApiExistsOnlyInFramesOfTheAppAndTheInternalHost) {
  ServePage("http://app.test/index.html",
            Page("main", "<iframe src='http://app.test/same.html'></iframe>"
                         "<iframe src='http://evil.test/frame.html'></iframe>"
                         "<iframe src='http://orvik-client/frame.html'></iframe>"));
  ServePage("http://app.test/same.html", Page("same"));
  ServePage("http://evil.test/frame.html", Page("foreign-frame"));
  ServePage("http://orvik-client/frame.html", Page("internal-frame"));

  Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console api ", 4));
  // A set, because the frames may finish loading in any order.
  std::set<std::string> seen;
  for (const auto& line : Log().Matching("console api ")) seen.insert(line);
  // cefQuery is present in the foreign frame too, so the origin check applies to the page API and
  // gHybrid, not to the router's function.
  EXPECT_EQ(seen, (std::set<std::string>{
                      "console api main functions=20 gHybrid=object cefQuery=function",
                      "console api same functions=20 gHybrid=object cefQuery=function",
                      "console api internal-frame functions=20 gHybrid=object cefQuery=function",
                      "console api foreign-frame functions=0 gHybrid=undefined cefQuery=function",
                  }));
}

// Covers two more ways for a foreign page to appear: as a popup opened by the app's own page, and
// as the main page of a browser. In neither case does the app's name in the extra information or
// the opener give the page the API.
TEST_F(BridgePageTest, ForeignPopupsAndPagesHaveNoPageApi) {
  ServePage("http://app.test/index.html", Page("main"));
  ServePage("http://evil.test/popup.html", Page("foreign-popup"));
  ServePage("http://evil.test/top.html", Page("foreign-top"));

  CefRefPtr<CefBrowser> main = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console api main"));
  // Opened by script from the app's page, so the popup has an app page as its opener and the
  // foreign address is the sole difference.
  Run(main, "window.open('http://evil.test/popup.html', '_blank', 'width=300,height=200');");
  ASSERT_TRUE(Log().WaitFor("console api foreign-popup"));
  // A browser whose own page is foreign, though its extra information names the app.
  Open("http://evil.test/top.html");
  ASSERT_TRUE(Log().WaitFor("console api foreign-top"));

  std::set<std::string> seen;
  for (const auto& line : Log().Matching("console api ")) seen.insert(line);
  EXPECT_EQ(seen, (std::set<std::string>{
                      "console api main functions=20 gHybrid=object cefQuery=function",
                      "console api foreign-popup functions=0 gHybrid=undefined cefQuery=function",
                      "console api foreign-top functions=0 gHybrid=undefined cefQuery=function",
                  }));
}

}  // namespace
}  // namespace bridge_page

namespace bridge_page {
namespace {

TEST_F(BridgePageTest, ABrowserThatNamesNoWebApplicationTrustsOnlyTheInternalHost) {
  // Its own main frame's origin does not count: a foreign page gets nothing to call, whether the
  // name is empty or missing.
  ServePage("http://evil.test/top.html", Page("foreign-top"));
  ServePage("http://evil.test/other.html", Page("foreign-other"));
  ServePage("http://orvik-client/page.html", Page("internal"));
  // Starts from the usual information and removes just the origin, so the missing name is the one
  // thing that differs from an ordinary browser.
  CefRefPtr<CefDictionaryValue> unnamed = AppExtraInfo();
  unnamed->Remove("appOrigin");
  Open("http://evil.test/top.html", unnamed);
  Open("http://evil.test/other.html", AppExtraInfo(""));
  Open("http://orvik-client/page.html", AppExtraInfo(""));
  // Three browsers, one line each. The page on the internal host must still have all 20 functions,
  // which shows that its access does not depend on a named application.
  ASSERT_TRUE(Log().WaitFor("console api ", 3));
  std::set<std::string> seen;
  for (const auto& line : Log().Matching("console api ")) seen.insert(line);
  EXPECT_EQ(seen, (std::set<std::string>{
                      "console api foreign-top functions=0 gHybrid=undefined cefQuery=function",
                      "console api foreign-other functions=0 gHybrid=undefined cefQuery=function",
                      "console api internal functions=20 gHybrid=object cefQuery=function",
                  }));
  // Loading these pages, including the one that gets the API, sends no bridge message by itself.
  EXPECT_TRUE(Messages().empty());
}

// Makes 34 calls in one script and compares the complete message log, so both the conversion of
// arguments and the calls that must send nothing are covered. Four of the five resizeTo calls are
// refused, which leaves 30 messages, plus the sub-frame's first one and the closing 'end'.
TEST_F(BridgePageTest, EveryWindowFunctionSendsItsCatalogueMessage) {
  ServePage("http://app.test/index.html",
            "<html><body><iframe src='http://app.test/sub.html'></iframe></body></html>");
  // A sub-frame's call travels through the main frame.
  ServePage("http://app.test/sub.html", "<html><body><script>adjustHeight(5);</script></body></html>");
  CefRefPtr<CefBrowser> main = Open(kAppUrl);
  // miniRemoteOpen sends the browser's identifier and not the argument it was given, so the
  // expected list needs this number.
  const std::string id = std::to_string(main->GetIdentifier());
  // Return values are gathered in an array because the functions are expected to give back
  // nothing, even when a call is refused.
  Run(main, R"(
    var returns = [
      enumerateScreenshareMedia('yes', 0, null),
      enumerateScreenshareMedia(true, true),
      screenshareMediaSelected(3, 'a', 'b', 'c'),
      screenshareMediaSelected(),
      sendOrvikControlMessage('gApp.x()'),
      miniRemoteOpen('anything'),
      miniRemoteClosed(),
      miniRemoteSaveState(-2.9, true),
      miniRemoteSaveState(2.9, 1),
      getSpeakerNotes('r1'),
      setSpeakerNotes('r2'),
      setMinimumMiniRemoteSize(300, 200),
      adjustHeight(-40),
      notifyToggleBroadcastMode(),
      orvik_initialized({build: '1', theme: 'dark', releaseTrack: 'beta'}),
      orvik_initialized({build: '2', features: ['a', 2, 2.5, true, null, {}]}),
      orvik_initialized('not an object'),
      orvik_nativeCallback('7', JSON.stringify({a: 1})),
      orvik_nativeCallback('8', JSON.stringify(undefined)),
      orvik_propertyChanged('p', 'x'),
      orvik_propertyChanged('p', true),
      orvik_propertyChanged('p', {}),
      orvik_propertyChanged('p', 3),
      orvik_showRemote(true),
      orvik_showRemote(false),
      orvik_isStageRendering(true),
      orvik_isStageRendering(false),
      resizeTo(800),
      resizeTo(800, 600, 1),
      resizeTo('800', 600),
      resizeTo(800.5, 600),
      resizeTo(800, 600),
      setMinimumSize(640, 480),
      streamDeckPromptAskChanged(true)
    ];
    console.log('returns ' + returns.filter(function (r) { return r !== undefined; }).length);
    orvik_propertyChanged('end', 0);
  )");
  // Messages arrive in the order of the calls, so once this last one is logged the earlier ones
  // are too.
  ASSERT_TRUE(Log().WaitFor("message propertyChanged ['end'"));
  EXPECT_EQ(Log().Matching("console returns"), std::vector<std::string>{"console returns 0"});

  std::vector<std::string> messages = Messages();
  // The element at index 1 is used next, so the test stops here if it is absent. Index 0 is the
  // sub-frame's adjustHeight, sent while the page loaded, and index 1 is the first enumerate
  // request.
  ASSERT_GE(messages.size(), 2u);
  // Request ids are the process's own count; take the first one as the base.
  const std::string first = messages[1];
  const std::size_t open = first.find('[');
  // std::stoi stops at the comma: "[7, false, false]" gives 7, and the second request is then
  // expected to carry 8.
  const int base = std::stoi(first.substr(open + 1));
  // Arguments are not coerced. 'yes' and 0 both become false, and so does the 1 in
  // miniRemoteSaveState(2.9, 1). Fractions are cut toward zero: -2.9 gives -2 and 2.9 gives 2.
  // Missing values become 0 or an empty text. In the log a d marks a double: propertyChanged sends
  // 3 as d3, while the 2 in the features list stays an integer. An object becomes null in both
  // places.
  const std::vector<std::string> expected = {
      "message adjustHeight [5]",
      "message enumerateScreenshareMedia [" + std::to_string(base) + ", false, false]",
      "message enumerateScreenshareMedia [" + std::to_string(base + 1) + ", true, true]",
      "message screenshareMediaSelected [3, 'a', 'b', 'c']",
      "message screenshareMediaSelected [0, '', '', '']",
      "message sendOrvikControlMessage ['gApp.x()']",
      "message miniRemoteOpen [" + id + "]",
      "message miniRemoteClosed []",
      "message miniRemoteSaveState [-2, true]",
      "message miniRemoteSaveState [2, false]",
      "message getSpeakerNotes ['r1']",
      "message setSpeakerNotes ['r2', '']",
      "message setMinimumMiniRemoteSize [300, 200]",
      "message adjustHeight [-40]",
      "message toggleBroadcastMode []",
      "message bridgeInitialized ['1', 'dark', 'beta', []]",
      "message bridgeInitialized ['2', '', '', ['a', 2, d2.5, true, null, null]]",
      "message bridgeInitialized ['', '', '', []]",
      "message nativeCallback ['7', '{\"a\":1}']",
      "message nativeCallback ['8', '']",
      "message propertyChanged ['p', 'x']",
      "message propertyChanged ['p', true]",
      "message propertyChanged ['p', null]",
      "message propertyChanged ['p', d3]",
      "message showMiniRemote []",
      "message hideMiniRemote []",
      "message stageRenderingStarted []",
      "message stageRenderingStopped []",
      "message resizeTo [800, 600]",
      "message setMinimumSize [640, 480]",
      "message streamDeckPromptAskChanged [true]",
      "message propertyChanged ['end', d0]",
  };
  // One resizeTo entry stands for five calls. The window function needs exactly two whole numbers,
  // so 800 alone, a third argument, '800' and 800.5 are dropped without an exception, unlike
  // gHybrid's resizeTo, which throws on wrong arguments and accepts a third.
  EXPECT_EQ(messages, expected);
  // Every name a page sends is one the dispatcher knows.
  const std::set<std::string> known(client::bridge::kPageToBrowserMessages.begin(),
                                    client::bridge::kPageToBrowserMessages.end());
  for (const auto& line : messages) {
    // "message " is 8 characters long and the name runs to the next space. In "message
    // adjustHeight [5]" that space is at index 20, so 12 characters are taken.
    const std::string name = line.substr(8, line.find(' ', 8) - 8);
    EXPECT_EQ(known.count(name), 1u) << name;
  }
}

// Follows one request through two windows without the test stepping in. The main page's call is
// sent with a request id, a popup opens with that id in its address, the picker page passes the id
// back with its choice, and the main page's callback gets the result. The id is what links the two
// windows. The fourth argument is a function that must not be called.
TEST_F(BridgePageTest, ScreenShareRequestGoesThroughThePickerPopupAndCompletesAtTheMainWindow) {
  ServePage("http://app.test/index.html", R"(<html><body><script>
    getScreenshareMedia(true, false, function () {
      console.log('shared ' + Array.prototype.join.call(arguments, '|') + ' this-is-window=' + (this === window));
    }, function () { console.log('extra called'); });
  </script></body></html>)");
  // The picker takes the request id from its own address and hands it back unchanged. Its choice
  // has quotes in the name, to show that they survive the way back to the main page.
  ServePage("http://orvik-client/screenshare/index.html", R"(<html><body><script>
    var id = parseInt(/id=(-?[0-9]+)/.exec(location.search)[1]);
    console.log('picker ' + location.search);
    screenshareMediaSelected(id, 'screen:1:0', 'Display "1"', 'screen');
  </script></body></html>)");
  CefRefPtr<CefBrowser> main = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console shared "));

  auto requests = Log().Matching("message getScreenshareMedia ");
  ASSERT_EQ(requests.size(), 1u);
  // Ids are counted for the whole process, so the test reads this one from the log instead of
  // expecting a fixed number.
  const int id = std::stoi(requests[0].substr(requests[0].find('[') + 1));
  const std::string picker = "http://orvik-client/screenshare/index.html?id=" + std::to_string(id) + "&theme=dark";
  EXPECT_EQ(Log().Matching("popup "), std::vector<std::string>{"popup " + picker + " 659x629"});
  EXPECT_EQ(Log().Matching("console picker "),
            std::vector<std::string>{"console picker ?id=" + std::to_string(id) + "&theme=dark"});
  // The callback gets four values although the picker chose three: 'desktop' is put in front.
  // Joining with '|' also fixes their order and number, and the function runs with the window as
  // this.
  EXPECT_EQ(Log().Matching("console shared "),
            std::vector<std::string>{"console shared desktop|screen:1:0|Display \"1\"|screen this-is-window=true"});

  // A second answer for the same request finds nothing pending.
  CefRefPtr<CefProcessMessage> again = CefProcessMessage::Create(client::bridge::kGetScreenshareMediaSuccess);
  // Argument 1 carries the id of the request that was already answered, so this looks like a late
  // duplicate of the real answer.
  again->GetArgumentList()->SetBool(0, true);
  again->GetArgumentList()->SetInt(1, id);
  SendToPage(main, again);
  // Runs in the same page after the duplicate, so the counts below are taken once the page has had
  // the chance to handle it.
  Run(main, "console.log('after second answer');");
  ASSERT_TRUE(Log().WaitFor("console after second answer"));
  // The single line is the one from the first answer: completing a request removes it, so its
  // callback cannot run twice.
  EXPECT_EQ(Log().Matching("console shared ").size(), 1u);
  EXPECT_TRUE(Log().Matching("console extra called").empty());
}

}  // namespace
}  // namespace bridge_page

namespace bridge_page {
namespace {

// The query's text is the name of a bridge message, chosen to show that a name inside a router
// query is not mistaken for one.
TEST_F(BridgePageTest, RouterQueriesAreTheRoutersAndReachNoBridgeRow) {
  ServePage(kAppUrl, R"(<html><body><script>
    cefQuery({request: 'getScreenshareMedia', persistent: false,
              onSuccess: function () { console.log('query answered'); },
              onFailure: function (code, text) { console.log('query failed'); }});
  </script></body></html>)");
  Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console query "));
  // The failure callback is the expected end: no handler takes the query, and the router reports
  // that to the page.
  EXPECT_EQ(Log().Matching("console query "), std::vector<std::string>{"console query failed"});
  // No bridge message and, below, no picker popup: the screen-share path was not entered.
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Log().Matching("popup ").empty());
}

TEST_F(BridgePageTest, FocusReportsOnlyChangesBetweenEditableAndNot) {
  ServePage(kAppUrl, R"(<html><body><script>
    var input = document.createElement('input'), area = document.createElement('textarea');
    var div = document.createElement('div');
    div.tabIndex = -1;
    document.body.appendChild(input); document.body.appendChild(area); document.body.appendChild(div);
    // The process remembers the last state: start from a plain element.
    div.focus();
    console.log('focus page');
  </script></body></html>)");
  CefRefPtr<CefBrowser> main = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console focus page"));
  // Whether the page's own div.focus() sends a report depends on what the process remembers, so a
  // line from it is dropped before the sequence starts.
  Log().Clear();
  // Six moves, four reports. Focusing input reports true, and moving on to area reports nothing as
  // both are editable. The div gives false and its blur changes nothing. Going back to area gives
  // true, and its blur gives false.
  Run(main, "input.focus(); area.focus(); div.focus(); div.blur(); area.focus(); area.blur(); console.log('moved');");
  ASSERT_TRUE(Log().WaitFor("console moved"));
  ASSERT_TRUE(Log().WaitFor("message ClientRenderer.FocusedNodeChanged", 4));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"message ClientRenderer.FocusedNodeChanged [true]",
                                                  "message ClientRenderer.FocusedNodeChanged [false]",
                                                  "message ClientRenderer.FocusedNodeChanged [true]",
                                                  "message ClientRenderer.FocusedNodeChanged [false]"}));
  // Read on the UI thread, after the dispatcher has taken the last report.
  bool editable_focused = true;
  // The variable starts as true, so the check passes only if the client's own value was read and
  // is false after the last report.
  RunOnUi([&] { editable_focused = client_->editable_focused; });
  EXPECT_FALSE(editable_focused);
}

}  // namespace
}  // namespace bridge_page

namespace bridge_page {
namespace {

// Applies four odd argument lists to each of the 20 window functions and to five members of
// gHybrid, then sends oversized data. For gHybrid 12 exceptions are expected: two setters and
// resizeTo, four calls each. The test ends with an ordinary request, to show that nothing was left
// in a bad state.
TEST_F(BridgePageTest, OddArgumentsNeverBreakThePageOrTheBridge) {
  ServePage(kAppUrl, "<html><body></body></html>");
  CefRefPtr<CefBrowser> main = Open(kAppUrl);
  // The Symbol in the second list would throw if a function tried to turn it into text or a
  // number. The sparse array claims 100000000 entries while holding one, so copying it whole would
  // be costly. Joining 4194305 empty slots with 'x' gives a text of 4194304 characters.
  Run(main, R"(
    var names = ['getScreenshareMedia', 'enumerateScreenshareMedia', 'screenshareMediaSelected',
      'sendOrvikControlMessage', 'miniRemoteClosed', 'miniRemoteOpen', 'miniRemoteSaveState', 'getSpeakerNotes',
      'setSpeakerNotes', 'setMinimumMiniRemoteSize', 'adjustHeight', 'notifyToggleBroadcastMode', 'orvik_initialized',
      'orvik_nativeCallback', 'orvik_propertyChanged', 'orvik_showRemote', 'orvik_isStageRendering', 'resizeTo',
      'setMinimumSize', 'streamDeckPromptAskChanged'];
    var odd = [[], [undefined, null, {}, [], function () {}, NaN, Infinity, -1e300, 'x', 3.5, true, Symbol('s')],
               [{build: {}, theme: [], releaseTrack: 5, features: 'abc'}], [{features: [[1], {a: 1}, new Date(0)]}]];
    var thrown = 0;
    names.forEach(function (name) {
      odd.forEach(function (args) { try { window[name].apply(null, args); } catch (e) { thrown++; } });
    });
    var sparse = [];
    sparse.length = 100000000;
    sparse[7] = 'seven';
    orvik_initialized({build: 'sparse', features: sparse});
    var huge = new Array(4 * 1024 * 1024 + 1).join('x');
    setSpeakerNotes('big', huge);
    orvik_nativeCallback('big', huge);
    var members = [gHybrid.setTitlebarButtonClickedCallback, gHybrid.virtualCamera.setStateChangeCallback,
                   gHybrid.virtualCamera.install, gHybrid.windows.mainAppWindow.resizeTo, gHybrid.requestReboot];
    var hybridThrown = 0;
    members.forEach(function (f) {
      odd.forEach(function (args) { try { f.apply(gHybrid, args); } catch (e) { hybridThrown++; } });
    });
    console.log('odd thrown=' + thrown + ' hybrid-thrown=' + hybridThrown);
    orvik_propertyChanged('end', 0);
  )");
  ASSERT_TRUE(Log().WaitFor("message propertyChanged ['end'"));
  // The window functions never throw; of gHybrid's members only the two setters and resizeTo
  // do, with their own messages, for each of the four odd calls.
  EXPECT_EQ(Log().Matching("console odd "), std::vector<std::string>{"console odd thrown=0 hybrid-thrown=12"});
  const std::vector<std::string> messages = Messages();
  std::size_t sparse_entries = 0;
  // Counts the entries by their commas. Three commas separate the four arguments and N entries
  // have N - 1 between them, so the total is N + 2. A list of six entries has 8 commas, and 8 - 2
  // = 6. If the message is absent the count stays 0 and the check below fails.
  for (const auto& line : messages)
    if (line.rfind("message bridgeInitialized ['sparse'", 0) == 0)
      sparse_entries = static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) - 2;
  // The list is cut off at 65536 entries, however long the page says it is.
  EXPECT_EQ(sparse_entries, 65536u);
  // The log prints the size in place of such a long text. 4194304 is the full length the page
  // built, so the text was not shortened on the way.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "message setSpeakerNotes ['big', <4194304 bytes>]"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "message nativeCallback ['big', <4194304 bytes>]"),
            messages.end());
  // The bridge still answers afterwards.
  Run(main, "enumerateScreenshareMedia(true, true, function (s) { console.log('still ' + s.length); });");
  // The earlier odd calls made requests of their own; this new one still gets its answer, and the
  // callback receives a value of length 2.
  EXPECT_TRUE(Log().WaitFor("console still 2"));
}

}  // namespace
}  // namespace bridge_page
