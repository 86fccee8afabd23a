// A browser and a frame without a page, for the bridge's browser-side tests: the frame keeps
// the messages and scripts it is given.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "browser/tests/inert_frame.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

namespace bridge_test {

class FakeBrowser;

class FakeFrame : public orvik::testing::InertFrame {
 public:
  FakeFrame(std::string url, bool main) : url_(std::move(url)), main_(main) {}

  // Returns a copy of the list taken under the lock, so a test can walk it while more messages
  // arrive. Nothing is ever removed: a second call also returns the earlier messages.
  std::vector<CefRefPtr<CefProcessMessage>> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<std::string> Scripts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scripts_;
  }
  // Takes no lock, unlike the two lists, so it must not run while another thread reads the URL. It
  // changes GetIdentifier as well.
  void SetUrl(std::string url) { url_ = std::move(url); }
  void SetBrowser(CefBrowser* browser) { browser_ = browser; }

  // Keeps the text of the script and runs nothing; the script's URL and start line are dropped.
  void ExecuteJavaScript(const CefString& code, const CefString&, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(code.ToString());
  }
  bool IsMain() override { return main_; }
  bool IsFocused() override { return false; }
  CefString GetName() override { return {}; }
  CefString GetIdentifier() override { return url_; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stores a copy, so later changes to the caller's message do not alter what a test sees.
    sent_.push_back(message->Copy());
  }

 private:
  std::string url_;
  const bool main_;
  // Not counted, because the browser already holds a counted reference to this frame and a second
  // one back would keep both alive forever. The frame's browser may be asked for only while that
  // browser exists.
  CefBrowser* browser_ = nullptr;
  std::mutex mutex_;
  std::vector<CefRefPtr<CefProcessMessage>> sent_;
  std::vector<std::string> scripts_;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeBrowser : public CefBrowser {
 public:
  // Without `url` the browser has no main frame.
  FakeBrowser(int id, const char* url, bool popup = false)
      : id_(id), popup_(popup), main_frame_(url ? new FakeFrame(url, true) : nullptr) {
    // The frame stores a plain pointer, so no reference to this object is taken and released while
    // it is still being constructed.
    if (main_frame_) main_frame_->SetBrowser(this);
  }
  // Gives tests the concrete type, and with it Sent and Scripts, without a cast. Null for a
  // browser built without a URL; the browser keeps ownership.
  FakeFrame* frame() { return main_frame_.get(); }
  // Changes nothing but IsValid; the main frame stays reachable.
  void Close() { valid_ = false; }

  bool IsValid() override { return valid_; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  // Compares identifiers, not objects: two fakes built with 7 count as the same browser. Null is
  // never the same.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return popup_; }
  bool HasDocument() override { return main_frame_ != nullptr; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_frame_.get(); }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_frame_.get(); }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString&) override { return nullptr; }
  CefRefPtr<CefFrame> GetFrameByName(const CefString&) override { return nullptr; }
  size_t GetFrameCount() override { return main_frame_ ? 1 : 0; }
  void GetFrameIdentifiers(std::vector<CefString>&) override {}
  void GetFrameNames(std::vector<CefString>&) override {}

 private:
  const int id_;
  const bool popup_;
  bool valid_ = true;
  CefRefPtr<FakeFrame> main_frame_;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

}  // namespace bridge_test
