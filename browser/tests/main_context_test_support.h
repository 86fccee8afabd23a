// Shared pieces of the main context and start-up tests.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_parser.h"
#include "include/cef_response.h"
#include "include/cef_scheme.h"
#include "testing/temp_dir.h"

namespace orvik::testing {

// Runs the UI thread's work and window messages until `done` or `timeout_ms`; true when `done` became true.
// The bound is generous: pages and their web processes start and end slowly on a loaded machine.
inline bool RunUiUntil(const std::function<bool()>& done, int timeout_ms = 30000) {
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

// The process messages renderer frames received in the web process, as the recording renderer
// application there wrote them (the suite's ORVIK_RENDERER_MODULE names it): frame URL, message
// name, argument 0 when it is a dictionary, and the text arguments.
class RecordedRendererMessages {
 public:
  struct Received {
    int browser = 0;
    std::string url;
    std::string name;
    bool has_dictionary = false;
    CefRefPtr<CefDictionaryValue> dictionary;
    std::vector<std::string> strings;
  };
  // The messages recorded since the last Clear, oldest first.
  std::vector<Received> received() const {
    const std::string text = ReadFileOrEmpty(Path());
    std::vector<Received> out;
    for (std::size_t at = std::min(offset_, text.size()); at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a line still being written
      CefRefPtr<CefValue> line = CefParseJSON(text.substr(at, end - at), JSON_PARSER_RFC);
      at = end + 1;
      if (!line || line->GetType() != VTYPE_DICTIONARY) continue;
      CefRefPtr<CefDictionaryValue> d = line->GetDictionary();
      Received r;
      r.browser = d->GetInt("browser");
      r.url = d->GetString("url").ToString();
      r.name = d->GetString("name").ToString();
      CefRefPtr<CefListValue> args = d->GetList("args");
      if (args && args->GetSize() > 0 && args->GetType(0) == VTYPE_DICTIONARY) {
        r.has_dictionary = true;
        r.dictionary = args->GetDictionary(0);
      }
      for (std::size_t i = 0; args && i < args->GetSize(); ++i)
        if (args->GetType(i) == VTYPE_STRING) r.strings.push_back(args->GetString(i).ToString());
      out.push_back(r);
    }
    return out;
  }
  void Clear() { offset_ = ReadFileOrEmpty(Path()).size(); }

  // The file the recording renderer application appends to; named in the environment before
  // main, so that every web process of the program inherits it.
  static const std::filesystem::path& Path() {
    static const TempDir folder;
    static const std::filesystem::path path = [] {
      std::filesystem::path p = folder / "renderer-messages";
      setenv("ORVIK_RECORDED_RENDERER_MESSAGES", p.c_str(), 1);
      return p;
    }();
    return path;
  }

 private:
  // Messages of earlier tests are not this one's.
  std::size_t offset_ = ReadFileOrEmpty(Path()).size();
};
inline const bool kRendererMessagesNamed = !RecordedRendererMessages::Path().empty();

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
