// Shared fixture of the page tests: UI and IO threads, pages on the web engine with the test
// renderer application in the web process (renderer_app_module.cc), and a recording client.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_client.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_closure_task.h"
#include "testing/loopback_http_server.h"

namespace page_test {

// An ordered log of events from every thread.
class EventLog {
 public:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
    cv_.notify_all();
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Waits until an event starting with `prefix` is logged (30 s at most).
  bool WaitFor(const std::string& prefix, int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Generous: sanitized builds run pages many times slower.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return CountLocked(prefix) >= count; });
  }
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(prefix);
  }
  // Events starting with `prefix`, in order.
  std::vector<std::string> Matching(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (auto& e : events_)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  int CountLocked(const std::string& prefix) {
    int n = 0;
    for (auto& e : events_)
      if (e.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

EventLog& Log();

// A client that logs its events as "B:<event> ..." lines; the renderer application's event
// messages also as "R:<event> ..." lines (R:BrowserCreated, R:ContextCreated, R:ContextReleased,
// R:Focus).
class TestClient : public CefClient,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefDisplayHandler,
                   public CefRequestHandler,
                   public CefFocusHandler {
 public:
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  bool OnSetFocus(CefRefPtr<CefBrowser>, FocusSource source) override {
    Log().Add("B:SetFocus " + std::to_string(source));
    return refuse_focus;
  }
  void OnGotFocus(CefRefPtr<CefBrowser>) override { Log().Add("B:GotFocus"); }
  bool refuse_focus = false;
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                     const CefString& target_url, const CefString& target_frame_name,
                     cef_window_open_disposition_t disposition, bool user_gesture,
                     const CefPopupFeatures& features, CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool loading, bool, bool) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode code,
                   const CefString& text, const CefString& url) override;
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  void OnFaviconURLChange(CefRefPtr<CefBrowser>, const std::vector<CefString>& urls) override {
    std::string line = "B:Favicons";
    for (auto& u : urls) line += " " + u.ToString();
    Log().Add(line);
  }
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                        const CefString& message, const CefString& source, int line) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source, CefRefPtr<CefProcessMessage> message) override;
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>, bool, bool,
      const CefString&, bool&) override {
    return resource_request_handler;
  }

  bool GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString& origin_url, bool is_proxy,
                          const CefString& host, int port, const CefString& realm, const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override {
    Log().Add("B:Auth " + origin_url.ToString() + " " + (is_proxy ? "proxy " : "") + host.ToString() + ":" +
              std::to_string(port) + " " + realm.ToString() + " " + scheme.ToString() +
              (CefCurrentlyOn(TID_IO) ? " on-io" : ""));
    if (auth_user.empty()) return false;
    callback->Continue(auth_user, auth_password);
    return true;
  }
  std::string auth_user, auth_password;
  bool OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t error, const CefString& url,
                          CefRefPtr<CefSSLInfo> info, CefRefPtr<CefCallback> callback) override {
    CefRefPtr<CefX509Certificate> cert = info ? info->GetX509Certificate() : nullptr;
    Log().Add("B:CertError " + std::to_string(error) + " " + url.ToString() + " " +
              (cert ? cert->GetSubject()->GetDisplayName().ToString() : std::string("no-cert")) +
              (CefCurrentlyOn(TID_UI) ? " on-ui" : ""));
    if (!accept_certificates) return false;
    callback->Continue();
    return true;
  }
  bool accept_certificates = false;
  CefRefPtr<CefResourceRequestHandler> resource_request_handler;
  bool cancel_popups = false;
  std::mutex mutex;
  std::vector<CefRefPtr<CefBrowser>> browsers;  // every browser created, popups included
  std::vector<CefRefPtr<CefProcessMessage>> messages;
  CefRefPtr<CefBrowser> Browser(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return i < browsers.size() ? browsers[i] : nullptr;
  }
  IMPLEMENT_REFCOUNTING(TestClient);
};

// Runs `fn` on a thread and waits for it.
void RunOn(CefThreadId thread, std::function<void()> fn);

// Creates a browser for `url` on the UI thread and waits for its main-frame load to finish
// (OnLoadingStateChange false).
CefRefPtr<CefBrowser> LoadPage(CefRefPtr<TestClient> client, const std::string& url,
                               CefRefPtr<CefDictionaryValue> extra_info = nullptr);
// Serves `html` at `path` of `server`, then loads it as LoadPage does.
CefRefPtr<CefBrowser> LoadHtml(orvik::testing::LoopbackHttpServer& server, const std::string& path,
                               const std::string& html, CefRefPtr<TestClient> client);
// Closes a browser and waits for OnBeforeClose.
void CloseAndWait(CefRefPtr<CefBrowser> browser);

// Addresses whose load fails before any answer (a loopback port nobody listens on, a scheme
// nobody serves), each with the network error it gives.
struct FailingUrl {
  std::string url;
  int error;
};
std::vector<FailingUrl> FailingUrls();

// Test fixture: clears the log; closes browsers left open.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace page_test
