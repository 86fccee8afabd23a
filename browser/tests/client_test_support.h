// Shared pieces of the client-handler and scheme tests: the embedded browser on a UI thread of
// its own, a main context of the test's making, a recording window and a recording renderer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/browser_event_sink.h"
#include "browser/client_handler_std.h"
#include "browser/tests/fake_main_context.h"
#include "include/cef_render_process_handler.h"
#include "testing/temp_dir.h"

namespace client_test {

// Runs `fn` on a browser thread and waits for it (10 s at most).
void RunOn(CefThreadId thread, const std::function<void()>& fn);
// Polls `condition` (30 s at most).
bool WaitFor(const std::function<bool()>& condition);
// The same, the condition evaluated on the UI thread (browser and window state lives there).
bool WaitOnUiFor(const std::function<bool()>& condition);

// The process messages the renderer received: name and string argument 0.
struct RendererMessage {
  int browser_id;
  std::string name;
  std::string text;
};
std::vector<RendererMessage> RendererMessages();
void ClearRendererMessages();

// A main context with the state the handler reads: the main browser is the active one and
// downloads go to a Windows-style folder.
class TestMainContext : public orvik::testing::FakeMainContext {
 public:
  TestMainContext();
  ~TestMainContext() override;

  std::string download_folder = "C:\\Users\\me\\Documents";
  std::string download_separator = "\\";

  std::string GetDownloadPath(const std::string& file_name) override { return download_folder + download_separator + file_name; }
  bool IsMainBrowser(CefRefPtr<CefBrowser> browser) override {
    return browser && main_browser && browser->IsSame(main_browser);
  }
  std::string GetAppVersion() override { return "1.0.0"; }
  CefRefPtr<CefBrowser> GetActiveBrowser() override { return main_browser; }
};

// A window that records its events ("created 3", "address http://...", "title ...").
// Like a real window, it detaches the handlers of its browsers before it goes, so that a report
// still queued or a browser left open (a test that ended early) finds no sink.
class RecordingSink : public client::BrowserEventSink {
 public:
  RecordingSink() = default;
  ~RecordingSink() override;
  // A handler reporting to this sink (CreateBrowser adds its handler).
  void Attach(CefRefPtr<client::ClientHandler> handler);
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  void OnAddressChange(const std::string& url) override { Add("address " + url); }
  void OnTitleChange(const std::string& title) override { Add("title " + title); }
  void OnFullscreenChange(bool fullscreen) override { Add(std::string("fullscreen ") + (fullscreen ? "1" : "0")); }
  bool OnAutoResize(const CefSize& size) override {
    Add("resize " + std::to_string(size.width) + "x" + std::to_string(size.height));
    return false;
  }
  void OnLoadingStateChange(bool loading, bool, bool) override { Add(std::string("loading ") + (loading ? "1" : "0")); }
  void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) override {
    Add("regions " + std::to_string(regions.size()));
  }
  void OnFaviconImage(CefRefPtr<CefImage> image) override {
    Add("favicon " + std::to_string(image ? image->GetWidth() : 0));
  }
  void OnBeforeContextMenu(CefRefPtr<CefMenuModel> model) override {
    Add("menu " + std::to_string(model->GetCount()));
  }

  void Add(const std::string& event);
  std::vector<std::string> Events();
  bool Has(const std::string& event);
  // Waits for an event (30 s at most).
  bool WaitFor(const std::string& event);
  CefRefPtr<CefBrowser> browser();

  // Whether each event arrived on the UI thread.
  bool all_on_ui = true;
  // Runs when the browser has closed (the window's part of closing).
  std::function<void()> on_closed;

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  CefRefPtr<CefBrowser> browser_;
  std::vector<CefRefPtr<client::ClientHandler>> handlers_;
};

// Creates a browser with `handler` for `url` on the UI thread; returns once it exists.
CefRefPtr<CefBrowser> CreateBrowser(CefRefPtr<client::ClientHandler> handler, const std::string& url,
                                    RecordingSink& sink);
// Closes the browser and waits until the sink saw it closed.
void CloseBrowser(CefRefPtr<CefBrowser> browser, RecordingSink& sink);

// The folder of a fake executable for the archive lookup, with the built orvik-client.pak in it
// unless a test writes its own.
class FakeExecutableFolder {
 public:
  FakeExecutableFolder();
  ~FakeExecutableFolder();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path pak() const { return dir_.path() / "orvik-client.pak"; }
  // Writes a ZIP archive with these entries (name, contents) as the pak.
  void WritePak(const std::vector<std::pair<std::string, std::string>>& entries);

 private:
  orvik::testing::TempDir dir_;
};

// Each test gets a fresh main context and the built pak beside a fake executable.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<TestMainContext> context_;
  std::unique_ptr<FakeExecutableFolder> exe_;
};

}  // namespace client_test
