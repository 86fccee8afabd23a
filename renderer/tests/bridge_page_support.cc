/*
 * Runs pages against the real renderer application and records what reaches the browser process.
 * CEF lives on a thread of its own, while the tests run on the main thread and reach it through
 * RunOnUi. Pages come from an in-memory map, served by a scheme handler. BridgeClient writes
 * browser events as text lines to the shared Log(), and tests wait for such a line before they go
 * on; calls made on the application's targets are kept in PageTargets. The same executable also
 * serves as the renderer process, which main sorts out before any test starts.
 */
#include "renderer/tests/bridge_page_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "browser/bridge_dispatcher.h"
#include "browser/bridge_messages.h"
#include "browser/bridge_origin.h"
#include "browser/bridge_records.h"
#include "browser/main_context.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_parser.h"
#include "include/cef_response.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "renderer/client_app_renderer.h"
#include "testing/cef_page_test_control.h"
#include "renderer/page_script.h"
#include "testing/eventually.h"

namespace bridge_page {

void EventLog::Add(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
  changed_.notify_all();
}

// Returns a copy, so the caller can walk it while CEF threads add further lines.
std::vector<std::string> EventLog::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> EventLog::Matching(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : lines_)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Counts all matching lines since the last Clear, including those logged before the call. To wait
// for a second event of a kind, ask for a count of two. Gives false after 30 seconds.
bool EventLog::WaitFor(const std::string& prefix, std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
    std::size_t n = 0;
    for (const auto& line : lines_)
      if (line.rfind(prefix, 0) == 0) ++n;
    return n >= count;
  });
}

void EventLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

EventLog& Log() {
  static EventLog log;
  return log;
}

namespace {

// Guards Pages(), which tests fill from their thread while CEF reads it from another.
std::mutex g_pages_mutex;
std::map<std::string, std::string>& Pages() {
  static std::map<std::string, std::string> pages;
  return pages;
}

// Answers one request from the page map: Open looks the page up, GetResponseHeaders reports status
// and length, and Read is then called repeatedly until the body is used up.
class PageHandler : public CefResourceHandler {
 public:
  explicit PageHandler(std::string url) : url_(std::move(url)) {}
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    // Together with the return value true this means the request is handled at once, so the
    // callback is not needed.
    handle_request = true;
    std::lock_guard<std::mutex> lock(g_pages_mutex);
    std::string key = url_.substr(0, url_.find_first_of("?#"));
    auto it = Pages().find(key);
    found_ = it != Pages().end();
    // Copied under the lock, so a later ServePage or ClearPages does not change a response that is
    // being read.
    if (found_) body_ = it->second;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    // An unknown address gives 404 with an empty body.
    response->SetStatus(found_ ? 200 : 404);
    response->SetMimeType("text/html");
    length = static_cast<int64_t>(body_.size());
  }
  bool Read(void* out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
    // A body of 10 bytes read through a buffer of 4 goes out as 4, 4 and 2 bytes; the next call
    // finds 0 left and returns false, which ends the response.
    const std::size_t n = std::min(body_.size() - offset_, static_cast<std::size_t>(bytes_to_read));
    bytes_read = static_cast<int>(n);
    if (n == 0) return false;
    std::memcpy(out, body_.data() + offset_, n);
    offset_ += n;
    return true;
  }
  void Cancel() override {}

 private:
  std::string url_;
  bool found_ = false;
  std::string body_;
  std::size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(PageHandler);
};

// Creates a new handler for each request, since a handler keeps the read position of its one
// response.
class PageFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest> request) override {
    return new PageHandler(request->GetURL().ToString());
  }
  IMPLEMENT_REFCOUNTING(PageFactory);
};

// The browser process's application object of the tests; the renderer side is the product's.
class TestApp : public CefApp {
 public:
  explicit TestApp(CefRefPtr<client::ClientAppRenderer> renderer) : renderer_(renderer) {}
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return renderer_; }

 private:
  CefRefPtr<client::ClientAppRenderer> renderer_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

// Set in main before anything else uses it: a renderer process runs with it, and in the test
// process Environment passes it to TestApp.
CefRefPtr<client::ClientAppRenderer>& RendererApp() {
  static CefRefPtr<client::ClientAppRenderer> app;
  return app;
}

// Keeps CEF running for the whole test program. The thread that initialises CEF becomes its UI
// thread, so initialisation, message loop and shutdown all happen on ui_.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::promise<bool> started;
    auto future = started.get_future();
    ui_ = std::thread([&started] {
      CefSettings settings;
      settings.no_sandbox = 1;
      bool ok = CefInitialize(CefMainArgs(), settings, new TestApp(RendererApp()), nullptr);
      if (ok) {
        for (const char* host : {"app.test", "orvik-client", "evil.test"})
          ok = ok && CefRegisterSchemeHandlerFactory("http", host, new PageFactory());
      }
      // Reported only after the handler factories are registered, so no test can open a page
      // before its host is served.
      started.set_value(ok);
      if (!ok) return;
      CefRunMessageLoop();
      CefShutdown();
    });
    ASSERT_TRUE(future.get());
  }
  void TearDown() override {
    CefQuitMessageLoop();
    // Waits until CefShutdown has returned on the other thread.
    if (ui_.joinable()) ui_.join();
  }

 private:
  std::thread ui_;
};

// Turns a message argument into text that tests can compare. Lists go back through
// DescribeArguments, so nested lists are written out too.
std::string Describe(CefRefPtr<CefValue> value) {
  if (!value) return "none";
  switch (value->GetType()) {
    case VTYPE_NULL:
      return "null";
    case VTYPE_BOOL:
      return value->GetBool() ? "true" : "false";
    case VTYPE_INT:
      return std::to_string(value->GetInt());
    // The prefix d tells a double from an integer. Trailing zeros go, then a bare point: 1.5 is
    // printed as 1.500000 and becomes d1.5, while 2.0 becomes d2.
    case VTYPE_DOUBLE: {
      std::string text = std::to_string(value->GetDouble());
      text = text.substr(0, text.find_last_not_of('0') + 1);
      if (!text.empty() && text.back() == '.') text.pop_back();
      return "d" + text;
    }
    case VTYPE_STRING: {
      const std::string text = value->GetString().ToString();
      // Long texts are replaced by their size in bytes to keep the log readable.
      if (text.size() > 200) return "<" + std::to_string(text.size()) + " bytes>";
      return "'" + text + "'";
    }
    case VTYPE_LIST:
      return DescribeArguments(value->GetList());
    case VTYPE_DICTIONARY:
      return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
    default:
      return "invalid";
  }
}

}  // namespace

// Stores or replaces a page. The address must have no query or fragment, because PageHandler cuts
// them off before it looks the page up.
void ServePage(const std::string& url, const std::string& body) {
  std::lock_guard<std::mutex> lock(g_pages_mutex);
  Pages()[url] = body;
}

void ClearPages() {
  std::lock_guard<std::mutex> lock(g_pages_mutex);
  Pages().clear();
}

// Gives, for example, [7, true, 'x']; a null list gives [].
std::string DescribeArguments(CefRefPtr<CefListValue> args) {
  std::string out = "[";
  for (std::size_t i = 0; args && i < args->GetSize(); ++i) out += (i ? ", " : "") + Describe(args->GetValue(i));
  return out + "]";
}

std::vector<std::string> PageTargets::Calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return calls;
}

// Locked because the bridge's calls and the tests' reads through Calls() happen on different
// threads.
void PageTargets::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back(call);
}

// Like the other setters here, records the call first and passes it to the application's default
// targets only when forward_to_main_context is set.
void PageTargets::SetWebAppBuild(std::string build) {
  Add("SetWebAppBuild(" + build + ")");
  if (forward_to_main_context) client::DefaultBridgeTargets().SetWebAppBuild(build);
}
void PageTargets::SetWebAppReleaseTrack(std::string track) {
  Add("SetWebAppReleaseTrack(" + track + ")");
  if (forward_to_main_context) client::DefaultBridgeTargets().SetWebAppReleaseTrack(track);
}
void PageTargets::SetWebAppFeatures(std::vector<std::string> features) {
  // Only the number of features is recorded, not their names.
  Add("SetWebAppFeatures(" + std::to_string(features.size()) + ")");
  if (forward_to_main_context) client::DefaultBridgeTargets().SetWebAppFeatures(features);
}
void PageTargets::OnWebAppInitialized(CefRefPtr<CefBrowser> browser, const CefString& build, const CefString& theme,
                                      const CefString& track) {
  Add("OnWebAppInitialized(" + build.ToString() + "," + theme.ToString() + "," + track.ToString() + ")");
  if (forward_to_main_context) client::DefaultBridgeTargets().OnWebAppInitialized(browser, build, theme, track);
}

void PageTargets::OnPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) {
  Add("OnPropertyChanged(" + name.ToString() + ")");
  if (forward_to_main_context) client::DefaultBridgeTargets().OnPropertyChanged(name, value);
}

void PageTargets::EnumerateScreenshareSources(CefRefPtr<CefBrowser> browser, bool, bool, int request_id) {
  // Without an answer the request stays pending in the renderer.
  if (!answer_enumeration) return;
  // Two sources, as the enumeration of a machine with one display and one window gives them.
  CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(client::bridge::kEnumerateScreenshareMediaSuccess);
  CefRefPtr<CefListValue> args = reply->GetArgumentList();
  // The layout CompleteRequest reads: success flag, request id, then one dictionary per source
  // from index 2 on.
  args->SetBool(0, true);
  args->SetInt(1, request_id);
  const char* sources[][5] = {{"screen:1:0", "http://orvik-client-media/screen:1:0", "Display 1", "screen", ""},
                              {"window:42:0", "http://orvik-client-media/window:42:0", "Notes", "window", "notes"}};
  for (int i = 0; i < 2; ++i) {
    CefRefPtr<CefDictionaryValue> source = CefDictionaryValue::Create();
    const char* keys[] = {"id", "preview", "title", "type", "processName"};
    for (int k = 0; k < 5; ++k) source->SetString(keys[k], sources[i][k]);
    args->SetDictionary(2 + i, source);
  }
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, reply);
}

bool BridgeClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const CefString& target_url,
                                 const CefString&, cef_window_open_disposition_t, bool, const CefPopupFeatures& features,
                                 CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&,
                                 CefRefPtr<CefDictionaryValue>& extra_info, bool*) {
  Log().Add("popup " + target_url.ToString() + " " + std::to_string(features.width) + "x" +
            std::to_string(features.height));
  // As the application does: the popup names the web application of its main context.
  extra_info = popup_extra_info ? popup_extra_info->Copy(false) : AppExtraInfo(targets_->GetMainUrl());
  // False lets the popup open. The client parameter is left alone, so the popup shares this
  // BridgeClient and appears in Browsers(), which OpenPopup relies on.
  return false;
}

void BridgeClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    browsers_.push_back(browser);
  }
  std::lock_guard<std::mutex> lock(targets_->mutex);
  // The first browser created becomes the main window; later ones, popups included, do not replace
  // it.
  if (!targets_->main_window) targets_->main_window = browser;
}

void BridgeClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  router_->OnBeforeClose(browser);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the line is logged, so a test woken by that line already finds IsClosed
    // true.
    closed_.push_back(browser->GetIdentifier());
  }
  Log().Add("closed " + std::to_string(browser->GetIdentifier()));
}

void BridgeClient::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool loading, bool, bool) {
  // Written whenever loading ends, whether it succeeded or failed.
  if (!loading) Log().Add("loaded " + std::to_string(browser->GetIdentifier()));
}

bool BridgeClient::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString& message,
                                    const CefString&, int) {
  Log().Add("console " + message.ToString());
  // True keeps the message out of CEF's own console output.
  return true;
}

bool BridgeClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefProcessId source, CefRefPtr<CefProcessMessage> message) {
  const std::string name = message->GetName().ToString();
  // The message router's own traffic is left out of the log. Other messages are logged before they
  // are dispatched, so seeing the line does not mean that the dispatch has finished.
  if (name.rfind("cefQuery", 0) != 0)
    Log().Add("message " + name + " " + DescribeArguments(message->GetArgumentList()) +
              (frame && !frame->IsMain() ? " from-subframe" : ""));
  return client::DispatchBridgeMessage(*targets_, router_, editable_focused, browser, frame, source, message);
}

bool BridgeClient::IsClosed(int browser_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(closed_.begin(), closed_.end(), browser_id) != closed_.end();
}

std::vector<CefRefPtr<CefBrowser>> BridgeClient::Browsers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return browsers_;
}

// Builds the extra information a browser of the application starts with: the three state reports
// under their keys, then the bridge origin for app_url.
CefRefPtr<CefDictionaryValue> AppExtraInfo(const std::string& app_url) {
  CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
  client::AppCapabilities capabilities;
  capabilities.camera = client::AuthorizationState(3, "");
  capabilities.hardwareInfo.cpuCores = "8";
  extra->SetDictionary("appCapabilities", capabilities.ToDictionary());
  client::VirtualCameraState camera;
  camera.state = client::VirtualCameraStatusInfo(3, "");
  extra->SetDictionary("virtualCamera", camera.ToDictionary());
  extra->SetDictionary("appWindows", client::MainAppWindowState{false}.ToDictionary());
  client::AddBridgeOrigin(extra, app_url);
  return extra;
}

// Runs fn on CEF's UI thread and blocks until it is done, so fn may capture the caller's locals by
// reference. It must not be called on the UI thread, which would wait for itself. A failed ASSERT
// leaves only this function, so callers have to check their own results.
void RunOnUi(std::function<void()> fn) {
  std::promise<void> done;
  auto future = done.get_future();
  ASSERT_TRUE(CefPostTask(TID_UI, base::OnceClosure([&] {
    fn();
    done.set_value();
  })));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

void BridgePageTest::SetUp() {
  // The log and the pages are shared by the whole process and would otherwise carry over from the
  // previous test.
  Log().Clear();
  ClearPages();
  targets_ = std::make_unique<PageTargets>();
  client_ = new BridgeClient(targets_.get());
}

void BridgePageTest::TearDown() {
  if (HasFailure()) {
    for (const auto& line : Log().Lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
  }
  // Closes what the test left open and waits for each browser, since its callbacks still use
  // targets_.
  for (const auto& browser : client_->Browsers()) {
    if (client_->IsClosed(browser->GetIdentifier())) continue;
    const std::string id = std::to_string(browser->GetIdentifier());
    RunOnUi([&] { browser->GetHost()->CloseBrowser(true); });
    EXPECT_TRUE(Log().WaitFor("closed " + id));
  }
  // The client goes first because it holds a plain pointer to the targets.
  client_ = nullptr;
  targets_.reset();
}

// Browsers have to be created synchronously on the UI thread. Returns after the first load has
// ended, or null when creation failed.
CefRefPtr<CefBrowser> BridgePageTest::Open(const std::string& url, CefRefPtr<CefDictionaryValue> extra_info) {
  CefRefPtr<CefBrowser> browser;
  RunOnUi([&] {
    browser = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client_.get(), url, CefBrowserSettings(), extra_info,
                                                nullptr);
  });
  EXPECT_TRUE(browser);
  if (browser) {
    EXPECT_TRUE(Log().WaitFor("loaded " + std::to_string(browser->GetIdentifier())));
  }
  return browser;
}

CefRefPtr<CefBrowser> BridgePageTest::OpenPopup(CefRefPtr<CefBrowser> opener, const std::string& url,
                                                CefRefPtr<CefDictionaryValue> extra_info) {
  // The popup has no id known in advance, so it is recognised by the list of browsers growing; the
  // newest entry is taken as the popup.
  const std::size_t before = client_->Browsers().size();
  client_->popup_extra_info = extra_info;
  // Written as an escaped literal, so quotes or backslashes in the address cannot break the
  // script.
  Run(opener, "window.open(" + client::JsonStringLiteral(url) + ");");
  EXPECT_TRUE(orvik::testing::Eventually([&] { return client_->Browsers().size() > before; }, std::chrono::seconds(30)));
  client_->popup_extra_info = nullptr;
  if (client_->Browsers().size() <= before) return nullptr;
  CefRefPtr<CefBrowser> popup = client_->Browsers().back();
  EXPECT_TRUE(Log().WaitFor("loaded " + std::to_string(popup->GetIdentifier())));
  return popup;
}

// Returns once the message is sent, not once the page has handled it; wait for a log line to see
// the effect.
void BridgePageTest::SendToPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
  RunOnUi([&] { browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message); });
}

// The script runs in the renderer after this returns, so its results have to be awaited, for
// example as a console line.
void BridgePageTest::Run(CefRefPtr<CefBrowser> browser, const std::string& script) {
  RunOnUi([&] {
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    frame->ExecuteJavaScript(script, frame->GetURL(), 0);
  });
}

}  // namespace bridge_page

// A renderer started by the engine runs the product's renderer application to its end; the
// test program itself is the browser process.
int main(int argc, char** argv) {
  bridge_page::RendererApp() = new client::ClientAppRenderer();
  // In a renderer this blocks until the process is to end and gives its exit code; in the browser
  // process it returns -1 at once and the tests go on.
  const int code = CefExecuteProcess(CefMainArgs(argc, argv), bridge_page::RendererApp(), nullptr);
  if (code >= 0) return code;
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new bridge_page::Environment());
  return RUN_ALL_TESTS();
}
