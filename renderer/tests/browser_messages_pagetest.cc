// What the browser's messages do in the page, awaited evaluations, and the web application's
// start-up report reaching the main context.
#include <algorithm>
#include <filesystem>

#include "browser/app_controller.h"
#include "browser/app_settings.h"
#include "browser/bridge_messages.h"
#include "browser/main_context_impl.h"
#include "include/cef_command_line.h"
#include "renderer/tests/bridge_page_support.h"
#include "testing/eventually.h"
#include "testing/scoped_known_folders.h"

namespace bridge_page {
namespace {

using namespace client::bridge;

// Page-side objects of the web application that the browser's scripts call.
constexpr char kFakeApp[] = R"(<html><body><script>
  window.orvikAPI = { defaultEndpoint: function () {
    return { performAuthenticationHandoff: function (t) { console.log('handoff ' + JSON.stringify(t)); } }; } };
  window.gApp = { stage: {
    startVirtualCamera: function () { console.log('stage start'); },
    stopVirtualCamera: function () { console.log('stage stop'); } } };
  window.NotificationCenter = { default: { postNotification: function (n, o) { console.log('notify ' + n + ' ' + o); } } };
  window.got = function (tag) { return function () { console.log(tag + ' ' + JSON.stringify(Array.prototype.slice.call(arguments))); }; };
  // A fragment navigation is seen as a change of fragment, or as a new load with one.
  function at() { console.log('at ' + decodeURIComponent(location.hash)); }
  if (window.addEventListener) window.addEventListener('hashchange', at);
  if (location.hash) at();
  console.log('app ready');
</script></body></html>)";

// Puts the texts at argument positions 0, 1, 2 and so on, all as strings; without texts the
// argument list stays empty. A message that needs another type gets it afterwards at the next free
// position, as with SetBool(1, true) after a single text.
CefRefPtr<CefProcessMessage> Make(const char* name, std::vector<std::string> texts = {}) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  for (std::size_t i = 0; i < texts.size(); ++i) message->GetArgumentList()->SetString(i, texts[i]);
  return message;
}

// Effect works on page_, so a test first assigns it from Open and waits for the page's "app ready"
// line. Without that wait the ready line could arrive after Effect has emptied the log and be
// counted as an effect of the message.
class BrowserMessagesTest : public BridgePageTest {
 protected:
  // Sends the message, then a marker; the page's console lines in between, without the marker.
  std::vector<std::string> Effect(CefRefPtr<CefProcessMessage> message) {
    // Lines logged before this point would otherwise be returned as effects of this message. The
    // method relies on the message and the marker script, both sent to the main frame, being
    // handled in that order. Output the page prints in a later task, from a timer for instance,
    // may come after the marker and be missed.
    Log().Clear();
    SendToPage(page_, message);
    const std::string marker = "done " + std::to_string(++marks_);
    Run(page_, "console.log('" + marker + "');");
    // EXPECT is used because ASSERT can't be used in a function that returns a value. After a
    // timeout the lines seen so far are still returned.
    EXPECT_TRUE(Log().WaitFor("console " + marker));
    std::vector<std::string> lines;
    for (const auto& line : Log().Matching("console ")) {
      // The prefix "console " is 8 characters long, so "console stage start" becomes "stage
      // start".
      if (line != "console " + marker) lines.push_back(line.substr(8));
    }
    return lines;
  }
  CefRefPtr<CefBrowser> page_;
  int marks_ = 0;
};

TEST_F(BrowserMessagesTest, ScriptsTheBrowserAsksForRunInThePageWithTheirValuesAsText) {
  ServePage(kAppUrl, kFakeApp);
  page_ = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console app ready"));

  // Holds what could end or break a script literal: both kinds of quote, a backslash, a newline
  // and U+2028 (bytes E2 80 A8), then text that would close the call and set window.pwned. The
  // literal is split before the "f" because \xA8f would be read as one longer hex escape.
  const std::string hostile = "a\"b\\c\nd'e\xE2\x80\xA8" "f\");window.pwned=1;//";
  // The page prints its argument through JSON.stringify, which escapes the double quote, backslash
  // and newline but leaves U+2028 as it is. A single line with the whole text shows that it
  // arrived as one string argument.
  EXPECT_EQ(Effect(Make(kLoginMessage, {hostile})),
            std::vector<std::string>{"handoff \"a\\\"b\\\\c\\nd'e\xE2\x80\xA8" "f\\\");window.pwned=1;//\""});
  // Had the tail of the login text run as script, window.pwned would be 1 and this would print
  // "pwned number".
  EXPECT_EQ(Effect(Make(kExecuteJavascript, {"console.log('pwned ' + typeof window.pwned)"})),
            std::vector<std::string>{"pwned undefined"});

  // The camera messages carry a text at position 0 and a flag at position 1. With the flag true
  // the page's stage is called first and the notification follows.
  CefRefPtr<CefProcessMessage> connected = Make(kCameraAppConnected, {"{\"appID\":\"x\"}"});
  connected->GetArgumentList()->SetBool(1, true);
  EXPECT_EQ(Effect(connected),
            (std::vector<std::string>{"stage start", "notify VirtualCamera.CameraActive null"}));
  CefRefPtr<CefProcessMessage> disconnected = Make(kCameraAppDisconnected, {"{}"});
  disconnected->GetArgumentList()->SetBool(1, false);
  // With the flag false neither the stage nor the notification centre is called; the same message
  // with true below prints both lines.
  EXPECT_TRUE(Effect(disconnected).empty());
  disconnected->GetArgumentList()->SetBool(1, true);
  EXPECT_EQ(Effect(disconnected),
            (std::vector<std::string>{"stage stop", "notify VirtualCamera.CameraActive null"}));

  EXPECT_EQ(Effect(Make(kMiniRemotePropertyUpdate, {"console.log('remote update')"})),
            std::vector<std::string>{"remote update"});
  EXPECT_TRUE(Effect(Make(kGetWebAppVersion)).empty());
  // The script would print if this spelling were taken for kExecuteJavascript, so an empty result
  // shows that letter case counts in message names.
  EXPECT_TRUE(Effect(Make("Execute_Javascript", {"console.log('case-blind')"})).empty());

  // A popup address that tries to leave its literal opens as a plain (missing) page.
  Log().Clear();
  SendToPage(page_, Make(kLaunchUrl, {"http://orvik-client/x.html');window.pwned=2;('"}));
  ASSERT_TRUE(Log().WaitFor("popup "));
  // Comparing rfind at position 0 with 0 is a starts-with test. It leaves open how the quote and
  // the characters after it are written in the address.
  EXPECT_EQ(Log().Matching("popup ")[0].rfind("popup http://orvik-client/x.html", 0), 0u);
  EXPECT_EQ(Log().Matching("popup ")[0].substr(Log().Matching("popup ")[0].size() - 4), " 0x0");  // no features
  EXPECT_EQ(Effect(Make(kExecuteJavascript, {"console.log('pwned ' + typeof window.pwned)"})),
            std::vector<std::string>{"pwned undefined"});
}

TEST_F(BrowserMessagesTest, FragmentMessagesNavigateToTheirKeyAndId) {
  ServePage(kAppUrl, kFakeApp);
  page_ = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console app ready"));
  struct Case {
    const char* name;
    const char* fragment;
  } cases[] = {{kJoinMeetingMessage, "#talkID="}, {kImportTemplateMessage, "#importID="},
               {kLaunchRecordingForEditMessage, "#recordingId="}};
  for (const Case& c : cases) {
    // All three cases wait for the same prefix, so a line left from the previous case would end
    // the wait at once.
    Log().Clear();
    SendToPage(page_, Make(c.name, {"id\"7"}));
    // Effect would not do here: a navigation finishes later than the message that starts it, so
    // the marker could be printed before the fragment is seen.
    ASSERT_TRUE(Log().WaitFor("console at ")) << c.name;
    // The page decodes the fragment before printing it, so the quote in the id matches whether or
    // not the address holds it percent-encoded. The first case gives: console at #talkID=id"7
    EXPECT_EQ(Log().Matching("console at ")[0], std::string("console at ") + c.fragment + "id\"7") << c.name;
  }
}

TEST_F(BrowserMessagesTest, ScreenShareRepliesCompleteOnlyPendingRequests) {
  // The targets leave the requests unanswered, so the replies made by hand below are what
  // completes them.
  targets_->answer_enumeration = false;
  ServePage(kAppUrl, kFakeApp);
  page_ = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console app ready"));
  Run(page_, "enumerateScreenshareMedia(true, true, got('first')); enumerateScreenshareMedia(true, false, got('second'));"
             "enumerateScreenshareMedia(false, true, got('third'));");
  ASSERT_TRUE(Log().WaitFor("message enumerateScreenshareMedia ", 3));
  std::vector<int> ids;
  // The id is the first argument, right after the bracket, and stoi stops at the first character
  // that isn't a digit: "[7, true, true]" gives 7.
  for (const auto& line : Log().Matching("message enumerateScreenshareMedia "))
    ids.push_back(std::stoi(line.substr(line.find('[') + 1)));
  ASSERT_EQ(ids.size(), 3u);
  // Ids are checked relative to the first one, so the test doesn't depend on where the numbering
  // starts.
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[0] + 2);

  // Builds the part both reply kinds share: the success flag at position 0 and the request id at
  // position 1. What the page is to receive follows from position 2.
  auto reply = [](const char* name, bool ok, int id) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    message->GetArgumentList()->SetBool(0, ok);
    message->GetArgumentList()->SetInt(1, id);
    return message;
  };
  // Not ok: the request stays pending.
  EXPECT_TRUE(Effect(reply(kEnumerateScreenshareMediaSuccess, false, ids[0])).empty());
  // Exactly two arguments: an empty list of sources.
  EXPECT_EQ(Effect(reply(kEnumerateScreenshareMediaSuccess, true, ids[0])), std::vector<std::string>{"first [[]]"});
  // A completed request is no longer pending, so a second reply with its id calls nothing, just
  // like a reply with an id that was never given out.
  EXPECT_TRUE(Effect(reply(kEnumerateScreenshareMediaSuccess, true, ids[0])).empty());
  EXPECT_TRUE(Effect(reply(kEnumerateScreenshareMediaSuccess, true, 999999)).empty());

  CefRefPtr<CefProcessMessage> sources = reply(kEnumerateScreenshareMediaSuccess, true, ids[1]);
  CefRefPtr<CefDictionaryValue> source = CefDictionaryValue::Create();
  source->SetString("id", "window:42:0");
  source->SetString("type", "window");
  // The title has the wrong type and the preview and process name are missing; the page gets an
  // empty string for each of them. The entry that is no dictionary still becomes a source, with
  // all five fields empty, so positions in the list are kept.
  source->SetInt("title", 5);
  sources->GetArgumentList()->SetDictionary(2, source);
  sources->GetArgumentList()->SetString(3, "not a dictionary");
  EXPECT_EQ(Effect(sources),
            std::vector<std::string>{
                "second [[{\"id\":\"window:42:0\",\"preview\":\"\",\"title\":\"\",\"type\":\"window\",\"processName\":\"\"},"
                "{\"id\":\"\",\"preview\":\"\",\"title\":\"\",\"type\":\"\",\"processName\":\"\"}]]"});

  // The two reply kinds share one id space.
  CefRefPtr<CefProcessMessage> chosen = reply(kGetScreenshareMediaSuccess, true, ids[2]);
  // Positions 2 to 5 become four separate callback arguments, whereas an enumeration reply passes
  // one array. The callback made by got prints its arguments as a list, hence "[[]]" for one empty
  // array and four plain strings here.
  for (int i = 2; i <= 5; ++i) chosen->GetArgumentList()->SetString(i, "t" + std::to_string(i));
  EXPECT_EQ(Effect(chosen), std::vector<std::string>{"third [\"t2\",\"t3\",\"t4\",\"t5\"]"});
}

// A frame that leaves with a request still pending leaves nothing of its own behind in the web
// process: the page watches the frame's callback through a weak reference while it makes garbage,
// and the collector takes it once the frame is gone.
TEST_F(BrowserMessagesTest, AFrameThatGoesTakesItsPendingScreenShareRequestsWithIt) {
  // An answer would complete the request and could release the callback by itself; unanswered, the
  // request is still pending when the frame goes.
  targets_->answer_enumeration = false;
  // The closing script tag is put together from two pieces because the HTML parser would otherwise
  // end the outer script there. The frame is removed in a later task, once its own script has
  // finished. The weak reference is read from timer tasks because a target stays alive until the
  // end of the job that created or read the reference.
  ServePage(kAppUrl, R"(<html><body><script>
    var frame = document.createElement('iframe');
    frame.srcdoc = '<script>parent.held = new WeakRef((function () { var f = function () {};' +
                   ' enumerateScreenshareMedia(true, true, f); return f; })());' +
                   ' parent.asked();<' + '/script>';
    window.asked = function () {
      setTimeout(function () {
        frame.remove();
        frame = null;
        var timer = setInterval(function () {
          var junk = [];
          for (var i = 0; i < 100; i++) junk.push(new Array(10000).fill(i));
          if (held.deref() === undefined) {
            clearInterval(timer);
            console.log('callback collected');
          }
        }, 10);
        console.log('frame removed');
      }, 0);
    };
    document.body.appendChild(frame);
  </script></body></html>)");
  page_ = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("message enumerateScreenshareMedia "));
  ASSERT_TRUE(Log().WaitFor("console frame removed"));
  EXPECT_TRUE(Log().WaitFor("console callback collected"));
}

TEST_F(BrowserMessagesTest, EvaluationsCompleteWithThePagesJsonFromTheirOwnBrowserOnly) {
  ServePage(kAppUrl, kFakeApp);
  page_ = Open(kAppUrl);
  CefRefPtr<CefBrowser> other = Open(kAppUrl);
  // Both pages log the same ready line, so two of them mean that both browsers are ready.
  ASSERT_TRUE(Log().WaitFor("console app ready", 2));

  std::mutex mutex;
  std::vector<std::string> results;
  // Results are guarded by the mutex because the callbacks may run on another thread than the
  // test, which polls a copy through got.
  auto record = [&](std::string tag) {
    return [&, tag](const std::wstring& json) {
      std::lock_guard<std::mutex> lock(mutex);
      results.push_back(tag + " " + CefString(json).ToString());
    };
  };
  auto got = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return results;
  };
  orvik::NativeCallbackRegistry& registry = targets_->registry;
  registry.Evaluate(page_, L"return 4;", record("number"));
  ASSERT_TRUE(orvik::testing::Eventually([&] { return got().size() == 1; }));
  registry.Evaluate(page_, L"return Promise.resolve({a: [1, 'x']});", record("promise"));
  registry.Evaluate(page_, L"throw new Error('no');", record("throws"));
  registry.Evaluate(page_, L"return undefined;", record("undefined"));
  // Four evaluations have been started but three results are expected: the body that throws sends
  // no answer. An undefined result arrives as empty text, which leaves "undefined " with its
  // trailing space.
  ASSERT_TRUE(orvik::testing::Eventually([&] { return got().size() == 3; }));
  // The scripts start on worker threads, in any order.
  std::vector<std::string> sorted = got();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"number 4", "promise {\"a\":[1,\"x\"]}", "undefined "}));

  // The throwing body's evaluation (id 3) stays pending; another browser's answer with its id
  // does not complete it, its own browser's does.
  EXPECT_EQ(registry.PendingCount(), 1u);
  Run(other, "orvik_nativeCallback('3', '\"forged\"');");
  // Without this wait the count below could be read before the forged answer has even arrived, and
  // would prove nothing.
  ASSERT_TRUE(Log().WaitFor("message nativeCallback ['3', '\"forged\"']"));
  EXPECT_EQ(registry.PendingCount(), 1u);
  Run(page_, "orvik_nativeCallback('3', '\"late\"');");
  ASSERT_TRUE(orvik::testing::Eventually([&] { return got().size() == 4; }));
  EXPECT_EQ(got().back(), "throws \"late\"");
}

TEST_F(BrowserMessagesTest, StartUpReportReachesTheMainContext) {
  orvik::testing::ScopedKnownFolders folders;
  orvik::AppSettings::ResetFilePathForTesting();
  orvik::AppSettings::Get().ResetToDefaults();
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString("orvik-hybrid.exe --use-native");
  // The context has to exist before the page loads, as the targets forward the page's reports just
  // when a main context is running.
  auto context = std::make_unique<client::MainContextImpl>(line, true, "1.2.3", nullptr);
  targets_->forward_to_main_context = true;

  ServePage(kAppUrl, R"(<html><body><script>
    orvik_initialized({build: '2024.7', theme: 'light', releaseTrack: 'beta', features: ['web_mini_remote', 'x']});
    orvik_propertyChanged('userId', 'user-1');
  </script></body></html>)");
  Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("message bridgeInitialized "));
  ASSERT_TRUE(Log().WaitFor("message propertyChanged "));
  std::string build;
  // RunOnUi waits for its function, so capturing build by reference is sound. CEF delivers process
  // messages on the UI thread, so this task also runs after the handling of a message already
  // under way there.
  RunOnUi([&] { build = context->GetWebAppBuild(); });
  EXPECT_EQ(build, "2024.7");
  EXPECT_EQ(context->GetWebAppReleaseTrack(), "beta");
  EXPECT_EQ(context->GetWebAppFeatures(), (std::vector<std::string>{"web_mini_remote", "x"}));
  EXPECT_EQ(context->GetAppController()->GetThemeName(), L"light");
  EXPECT_EQ(context->GetUserId(), "user-1");

  // Closing the pages before the context goes keeps the context's shut-down simple.
  TearDown();
  // GoogleTest calls TearDown once more after the test body, so the fixture is set up again to
  // give that call something to take down.
  SetUp();
  context.reset();
  // The settings go back to their defaults while the scoped folders are still in place, since
  // folders is destroyed at the end of the body.
  orvik::AppSettings::Get().ResetToDefaults();
  orvik::AppSettings::ResetFilePathForTesting();
}

}  // namespace
}  // namespace bridge_page
