// Shared pieces of the main context and start-up tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_render_process_handler.h"
#include "include/cef_response.h"
#include "include/cef_scheme.h"

namespace orvik::testing {

// Runs the UI thread's work and window messages until `done` or `timeout_ms`; true when `done` became true.
inline bool RunUiUntil(const std::function<bool()>& done, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    CefDoMessageLoopWork();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A browser that has its first document and is not loading. On the web engine a new browser only
// starts loading once its navigation is let go, so "not loading" alone holds before that too.
inline bool PageLoaded(CefRefPtr<CefBrowser> browser) {
  return browser && !browser->IsLoading() && !browser->GetMainFrame()->GetURL().empty();
}

// Records the process messages renderer frames receive: (frame URL, message name, argument 0
// as JSON-like text for dictionaries or empty).
class RecordingRenderHandler : public CefRenderProcessHandler {
 public:
  struct Received {
    std::string url;
    std::string name;
    bool has_dictionary = false;
    CefRefPtr<CefDictionaryValue> dictionary;
    std::vector<std::string> strings;
  };
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    Received r;
    r.url = frame ? frame->GetURL().ToString() : "";
    r.name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (args->GetSize() > 0 && args->GetType(0) == VTYPE_DICTIONARY) {
      r.has_dictionary = true;
      r.dictionary = args->GetDictionary(0)->Copy(false);
    }
    for (size_t i = 0; i < args->GetSize(); ++i)
      if (args->GetType(i) == VTYPE_STRING) r.strings.push_back(args->GetString(i).ToString());
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(r);
    return true;
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;
  IMPLEMENT_REFCOUNTING(RecordingRenderHandler);
};

// Serves one fixed HTML body for every request of its scheme and host.
class FixedPageFactory : public CefSchemeHandlerFactory {
 public:
  explicit FixedPageFactory(std::string body) : body_(std::move(body)) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    return new Handler(body_);
  }

 private:
  class Handler : public CefResourceHandler {
   public:
    explicit Handler(std::string body) : body_(std::move(body)) {}
    bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
      handle_request = true;
      return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
      response->SetStatus(200);
      response->SetMimeType("text/html");
      length = static_cast<int64_t>(body_.size());
    }
    bool Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
      size_t n = std::min(body_.size() - offset_, static_cast<size_t>(bytes_to_read));
      if (n == 0) {
        bytes_read = 0;
        return false;
      }
      std::memcpy(data_out, body_.data() + offset_, n);
      offset_ += n;
      bytes_read = static_cast<int>(n);
      return true;
    }
    void Cancel() override {}

   private:
    std::string body_;
    size_t offset_ = 0;
    IMPLEMENT_REFCOUNTING(Handler);
  };
  std::string body_;
  IMPLEMENT_REFCOUNTING(FixedPageFactory);
};

}  // namespace orvik::testing
