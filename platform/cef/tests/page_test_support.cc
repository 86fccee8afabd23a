/*
 * Turns browser and renderer callbacks into lines of one shared event log, which the helpers and
 * tests wait on to keep step with the engine. TestClient writes the lines; LoadPage and
 * CloseAndWait send work to the UI thread through RunOn, then block until the line with the
 * browser's identifier appears. A global test environment starts the engine on its own thread
 * before the tests and stops it after them, then checks that no page process, window or temporary
 * file remains. The helpers must be called from a thread other than TID_UI, because they block
 * while that thread does the work.
 */
#include "page_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "include/cef_browser.h"
#include "include/cef_app.h"
#include "testing/cef_page_test_control.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace page_test {

std::vector<FailingUrl> FailingUrls() {
  std::uint16_t unused_port;
  {
    // The server holds a port just long enough to learn its number. It has to be destroyed at the
    // end of the block, before the URL is handed out, so that a connection there is refused
    // instead of answered.
    orvik::testing::LoopbackHttpServer closed;
    unused_port = closed.port();
  }
  return {{"http://127.0.0.1:" + std::to_string(unused_port) + "/x", ERR_CONNECTION_REFUSED},
          {"nosuchscheme://host/page", ERR_UNKNOWN_URL_SCHEME}};
}

EventLog& Log() {
  // Built on first use, which C++ makes safe against several threads arriving at once; callbacks
  // and test threads then share this one object.
  static EventLog log;
  return log;
}

bool TestClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int popup_id,
                               const CefString& target_url, const CefString& target_frame_name,
                               cef_window_open_disposition_t disposition, bool, const CefPopupFeatures& f,
                               CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&,
                               CefRefPtr<CefDictionaryValue>& extra_info, bool*) {
  Log().Add("B:BeforePopup " + std::to_string(popup_id) + " " + target_url.ToString() + " " +
            target_frame_name.ToString() + " disp=" + std::to_string(disposition) + " " +
            std::to_string(f.width) + "x" + std::to_string(f.height));
  // What is stored here reaches the popup's renderer, whose handler reads key "k" and reports it
  // back, so the popup with identifier 2 gives "R:BrowserCreated 2 extra=popup-extra popup".
  extra_info = CefDictionaryValue::Create();
  extra_info->SetString("k", "popup-extra");
  // True stops the popup. The attempt is logged either way, so a test can see popups that were
  // cancelled.
  return cancel_popups;
}
void TestClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  {
    // The browser is stored before the line is logged, so a test woken by B:AfterCreated already
    // finds it through Browser(i). The lock is released first and is never held together with the
    // log's own.
    std::lock_guard<std::mutex> lock(mutex);
    browsers.push_back(browser);
  }
  Log().Add("B:AfterCreated " + std::to_string(browser->GetIdentifier()) +
            (browser->IsPopup() ? " popup" : ""));
}
bool TestClient::DoClose(CefRefPtr<CefBrowser> browser) {
  Log().Add("B:DoClose " + std::to_string(browser->GetIdentifier()));
  // False lets the close proceed to OnBeforeClose, whose line CloseAndWait needs.
  return false;
}
void TestClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  // The entry in `browsers` stays, so the indexes given to Browser() don't shift when one closes.
  Log().Add("B:BeforeClose " + std::to_string(browser->GetIdentifier()));
}
void TestClient::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool loading, bool, bool) {
  // The state stands before the identifier because LoadPage waits by prefix, for example
  // "B:LoadingState false 3" for browser 3.
  Log().Add(std::string("B:LoadingState ") + (loading ? "true " : "false ") +
            std::to_string(browser->GetIdentifier()));
}
void TestClient::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, TransitionType) {
  Log().Add("B:LoadStart " + frame->GetURL().ToString() + (frame->IsMain() ? " main" : " child"));
}
void TestClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) {
  Log().Add("B:LoadEnd " + frame->GetURL().ToString() + " " + std::to_string(status) +
            (frame->IsMain() ? " main" : " child"));
}
void TestClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code,
                             const CefString&, const CefString& url) {
  Log().Add("B:LoadError " + std::to_string(code) + " " + url.ToString());
}
void TestClient::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url) {
  Log().Add("B:Address " + url.ToString());
}
void TestClient::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
  Log().Add("B:Title " + title.ToString());
}
bool TestClient::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level,
                                  const CefString& message, const CefString& source, int line) {
  Log().Add("B:Console " + std::to_string(level) + " " + message.ToString() + " |" +
            source.ToString() + ":" + std::to_string(line));
  // True marks the message as handled, which keeps it out of the engine's own console output.
  return true;
}
bool TestClient::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                          CefProcessId source, CefRefPtr<CefProcessMessage> message) {
  {
    // Stored before any line is logged, so a test that waits for a message's line can then read
    // the message itself. Tests reading `messages` need the same mutex.
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(message);
  }
  // The renderer application's events.
  const std::string name = message->GetName().ToString();
  // The argument positions below are an agreement with Handler in renderer_app_module.cc; both
  // sides have to change together.
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (name == "browser-created") {
    // Argument 2 says whether a dictionary was passed at all. The text alone can't tell, as a
    // dictionary without "k" and no dictionary both give an empty string.
    Log().Add("R:BrowserCreated " + std::to_string(args->GetInt(0)) +
              (args->GetBool(2) ? " extra=" + args->GetString(1).ToString() : " no-extra") +
              (args->GetBool(3) ? " popup" : ""));
  } else if (name == "context-created") {
    // Argument 5 is the parent frame's identifier, so empty means a main frame.
    Log().Add("R:ContextCreated " + args->GetString(0).ToString() + (args->GetString(5).empty() ? " main" : " child"));
  } else if (name == "context-released") {
    Log().Add("R:ContextReleased " + args->GetString(0).ToString());
  } else if (name == "focused") {
    const std::string tag = args->GetString(0).ToString();
    Log().Add("R:Focus " + (tag == "none" ? tag : tag + (args->GetBool(1) ? " editable" : "")));
  }
  // Renderer events get this line too, after their R: line. A test woken by the R: line can't
  // assume that this one is already there.
  Log().Add("B:Message " + message->GetName().ToString() +
            (source == PID_RENDERER ? " from-renderer" : "") + (CefCurrentlyOn(TID_UI) ? " on-ui" : "") +
            (frame && frame->IsMain() ? " main" : ""));
  return true;
}

void RunOn(CefThreadId thread, std::function<void()> fn) {
  std::promise<void> done;
  auto future = done.get_future();
  // A failed ASSERT leaves only RunOn, not its caller, so callers must cope with work that wasn't
  // done; LoadPage does so by testing `browser`. The promise is set after fn returns, so what fn
  // wrote can be read once the wait succeeds.
  ASSERT_TRUE(CefPostTask(thread, base::OnceClosure([&] {
    fn();
    done.set_value();
  })));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

CefRefPtr<CefBrowser> LoadPage(CefRefPtr<TestClient> client, const std::string& url,
                               CefRefPtr<CefDictionaryValue> extra_info) {
  CefRefPtr<CefBrowser> browser;
  RunOn(TID_UI, [&] {
    CefWindowInfo info;
    browser = CefBrowserHost::CreateBrowserSync(info, client.get(), url, CefBrowserSettings(),
                                                extra_info, nullptr);
  });
  // EXPECT rather than ASSERT, because GoogleTest's fatal checks can't be used in a function that
  // returns a value.
  EXPECT_TRUE(browser);
  if (browser) {
    // The load may finish before this line is reached. Nothing is missed, since WaitFor first
    // looks through the lines already logged.
    EXPECT_TRUE(Log().WaitFor("B:LoadingState false " + std::to_string(browser->GetIdentifier())));
  }
  return browser;
}

CefRefPtr<CefBrowser> LoadHtml(orvik::testing::LoopbackHttpServer& server, const std::string& path,
                               const std::string& html, CefRefPtr<TestClient> client) {
  // The page is registered before the browser starts, so its first request finds it.
  server.Serve(path, orvik::testing::LoopbackHttpServer::Response{200, "text/html", html, {}});
  return LoadPage(client, server.Url(path));
}

void CloseAndWait(CefRefPtr<CefBrowser> browser) {
  // Accepts the null that LoadPage returns after a failed creation.
  if (!browser) return;
  std::string id = std::to_string(browser->GetIdentifier());
  // True forces the close, so a page's beforeunload handler can't hold it up.
  RunOn(TID_UI, [&] { browser->GetHost()->CloseBrowser(true); });
  EXPECT_TRUE(Log().WaitFor("B:BeforeClose " + id));
}

namespace {

// Web processes of this program's pages that still run (zombies count as gone): those that loaded
// the extension. (The engine's inspector runs in processes of its own, which live as long as the
// program.)
std::vector<int> PageProcesses() {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Only directories named entirely in digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text = orvik::testing::ReadFileOrEmpty(entry.path() / "stat");
    // The process name may itself hold spaces and parentheses, so fields are counted from the last
    // ')'. In "812 (a (b)) S 640 1" the state is two characters after it and the parent's id four.
    // A process that ended meanwhile reads as empty and is skipped.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    if (text[close + 2] == 'Z' || std::atoi(text.c_str() + close + 4) != getpid()) continue;
    if (orvik::testing::ReadFileOrEmpty(entry.path() / "maps").find("orvik_web_extension") != std::string::npos)
      out.push_back(std::atoi(name.c_str()));
  }
  return out;
}

// The embedded browser for the whole test program: initialised on a thread of its own, which
// becomes TID_UI and runs the message loop until the end.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The engine's temporary files go here, for the check at the end.
    temp_ = std::make_unique<orvik::testing::TempDir>();
    // Set before the engine starts, so the engine and the processes that inherit its environment
    // see it.
    setenv("TMPDIR", temp_->path().c_str(), 1);
    std::promise<bool> started;
    auto future = started.get_future();
    ui_ = std::thread([&started] {
      CefSettings settings;
      settings.no_sandbox = 1;
      // Initialising, running the loop and shutting down all stay on this thread, as CEF requires.
      // After a failure neither of the other two is called, and the thread ends so that TearDown
      // can still join it.
      bool ok = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
      started.set_value(ok);
      if (!ok) return;
      CefRunMessageLoop();
      CefShutdown();
    });
    ASSERT_TRUE(future.get());
  }
  void TearDown() override {
    CefQuitMessageLoop();
    // The join returns only after CefShutdown has finished. Web processes may take a little longer
    // to go, hence the wait below; files are listed last, when those processes can no longer write
    // any.
    if (ui_.joinable()) ui_.join();
    // After CefShutdown nothing of the engine is left: web processes, windows, temporary files.
    EXPECT_TRUE(orvik::testing::Eventually([] { return PageProcesses().empty(); }, std::chrono::seconds(30)))
        << ::testing::PrintToString(PageProcesses());
    EXPECT_EQ(cef_page_testing::EngineWindowCount(), 0u);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_->path()))
      left.push_back(entry.path().lexically_relative(temp_->path()).string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }
  std::thread ui_;
  std::unique_ptr<orvik::testing::TempDir> temp_;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment());
}  // namespace

void PageTest::SetUp() { Log().Clear(); }

void PageTest::TearDown() {}

}  // namespace page_test
