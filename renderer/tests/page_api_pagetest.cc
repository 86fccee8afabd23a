// The page API on real pages: where it is installed, what each window function sends, and the
// screen-share request from the page to the picker popup and back to the main window.
#include <set>

#include "browser/bridge_messages.h"
#include "renderer/tests/bridge_page_support.h"

namespace bridge_page {
namespace {

// Reports, from the page, which parts of the page API it sees.
constexpr char kReportScript[] = R"(<script>
  var names = ['getScreenshareMedia', 'enumerateScreenshareMedia', 'screenshareMediaSelected',
    'sendOrvikControlMessage', 'miniRemoteClosed', 'miniRemoteOpen', 'miniRemoteSaveState', 'getSpeakerNotes',
    'setSpeakerNotes', 'setMinimumMiniRemoteSize', 'adjustHeight', 'notifyToggleBroadcastMode', 'orvik_initialized',
    'orvik_nativeCallback', 'orvik_propertyChanged', 'orvik_showRemote', 'orvik_isStageRendering', 'resizeTo',
    'setMinimumSize', 'streamDeckPromptAskChanged'];
  var count = names.filter(function (n) { return typeof window[n] === 'function'; }).length;
  console.log('api ' + document.title + ' functions=' + count + ' gHybrid=' + typeof window.gHybrid +
              ' cefQuery=' + typeof window.cefQuery);
</script>)";

std::string Page(const std::string& title, const std::string& extra = "") {
  return "<html><head><title>" + title + "</title></head><body>" + kReportScript + extra + "</body></html>";
}

TEST_F(BridgePageTest, PageApiExistsOnlyInFramesOfTheAppAndTheInternalHost) {
  ServePage("http://app.test/index.html",
            Page("main", "<iframe src='http://app.test/same.html'></iframe>"
                         "<iframe src='http://evil.test/frame.html'></iframe>"
                         "<iframe src='http://orvik-client/frame.html'></iframe>"));
  ServePage("http://app.test/same.html", Page("same"));
  ServePage("http://evil.test/frame.html", Page("foreign-frame"));
  ServePage("http://orvik-client/frame.html", Page("internal-frame"));
  ServePage("http://evil.test/popup.html", Page("foreign-popup"));
  ServePage("http://evil.test/top.html", Page("foreign-top"));

  CefRefPtr<CefBrowser> main = Open(kAppUrl);
  ASSERT_TRUE(Log().WaitFor("console api ", 4));
  Run(main, "window.open('http://evil.test/popup.html', '_blank', 'width=300,height=200');");
  ASSERT_TRUE(Log().WaitFor("console api foreign-popup"));
  // A browser whose own page is foreign, though its extra information names the app.
  Open("http://evil.test/top.html");
  ASSERT_TRUE(Log().WaitFor("console api foreign-top"));

  std::set<std::string> seen;
  for (const auto& line : Log().Matching("console api ")) seen.insert(line);
  EXPECT_EQ(seen, (std::set<std::string>{
                      "console api main functions=20 gHybrid=object cefQuery=function",
                      "console api same functions=20 gHybrid=object cefQuery=function",
                      "console api internal-frame functions=20 gHybrid=object cefQuery=function",
                      "console api foreign-frame functions=0 gHybrid=undefined cefQuery=function",
                      "console api foreign-popup functions=0 gHybrid=undefined cefQuery=function",
                      "console api foreign-top functions=0 gHybrid=undefined cefQuery=function",
                  }));
}

}  // namespace
}  // namespace bridge_page
