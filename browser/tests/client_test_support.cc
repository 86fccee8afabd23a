/*
 * Runs one embedded browser for the whole test program on a thread of its own and lets tests drive
 * it from theirs. Tests post work to the UI thread and block until it is done; handlers report
 * back into a sink, whose mutex-guarded event list the tests poll. Creating and closing a browser
 * each wait for the matching event, so a test continues from a known state. Around each test the
 * fixture sets up a fake executable folder and a main context, and closes leftover windows before
 * it drops them.
 */
#include "browser/tests/client_test_support.h"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "browser/client_media_request_handler_factory.h"
#include "browser/client_request_handler_factory.h"
#include "browser/main_message_loop_standard.h"
#include "browser/tests/main_context_test_support.h"
#include "include/cef_app.h"
#include "include/wrapper/cef_closure_task.h"
#include "testing/cef_page_test_control.h"
#include "testing/eventually.h"
#include "win/testing/module_testing.h"

namespace client_test {

namespace {

// The messages renderer frames received, as the recording renderer application in the web
// process wrote them.
orvik::testing::RecordedRendererMessages& Recorded() {
  // Built on first use and shared by the tests of the process, which is why the fixture clears it
  // before each test.
  static orvik::testing::RecordedRendererMessages recorded;
  return recorded;
}

// The embedded browser for the whole test program, on a thread that becomes TID_UI; the main
// message loop is the standard one over it.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    loop_ = std::make_unique<client::MainMessageLoopStandard>();
    std::promise<bool> started;
    auto future = started.get_future();
    // CEF takes the thread that initialises it as its UI thread, and the message loop and shutdown
    // must run on that same thread, so all three calls sit in this one function.
    ui_ = std::thread([&started] {
      CefSettings settings;
      settings.no_sandbox = 1;
      bool ok = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
      if (ok) {
        // Registered before the promise is fulfilled, so no test can load a page while these
        // schemes are still unknown.
        client::RegisterClientSchemeHandler();
        client::RegisterMediaSchemeHandler();
      }
      started.set_value(ok);
      if (!ok) return;
      CefRunMessageLoop();
      CefShutdown();
    });
    ASSERT_TRUE(future.get());
  }
  void TearDown() override {
    CefQuitMessageLoop();
    // The join returns after CefShutdown has run, so the main message loop object outlives
    // everything on the UI thread.
    if (ui_.joinable()) ui_.join();
    loop_.reset();
  }

 private:
  std::unique_ptr<client::MainMessageLoopStandard> loop_;
  std::thread ui_;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment());

}  // namespace

// Must not be called from the target thread itself: the wait would block the very task it waits
// for. A failed assertion leaves only this helper, and the calling test goes on.
void RunOn(CefThreadId thread, const std::function<void()>& fn) {
  std::promise<void> done;
  auto future = done.get_future();
  ASSERT_TRUE(CefPostTask(thread, base::OnceClosure([&] {
    fn();
    done.set_value();
  })));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

bool WaitFor(const std::function<bool()>& condition) {
  return orvik::testing::Eventually(condition, std::chrono::seconds(30));
}

bool WaitOnUiFor(const std::function<bool()>& condition) {
  return WaitFor([&] {
    // Starts false in each poll, so a task that could not be posted counts as not met.
    bool met = false;
    RunOn(TID_UI, [&] { met = condition(); });
    return met;
  });
}

std::vector<RendererMessage> RendererMessages() {
  std::vector<RendererMessage> out;
  for (const auto& r : Recorded().received())
    out.push_back({r.browser, r.name, r.strings.empty() ? std::string() : r.strings[0]});
  return out;
}

void ClearRendererMessages() { Recorded().Clear(); }

TestMainContext::TestMainContext() { manager = std::make_unique<client::RootWindowManager>(false); }
TestMainContext::~TestMainContext() = default;

RecordingSink::~RecordingSink() {
  std::vector<CefRefPtr<client::ClientHandler>> handlers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is taken out under the lock and the handlers are detached without it. A report
    // running on the UI thread needs the same mutex in Add, and would otherwise hold up the
    // detaching task this thread waits for.
    handlers.swap(handlers_);
  }
  if (handlers.empty()) return;
  // On the main thread, where reports run: none reaches this sink afterwards.
  const auto detach = [&] {
    for (auto& handler : handlers)
      if (handler->event_sink() == this) handler->DetachDelegate();
  };
  // Posting and waiting from the UI thread itself would time out, so there the handlers are
  // detached directly.
  if (CefCurrentlyOn(TID_UI))
    detach();
  else
    RunOn(TID_UI, detach);
}

void RecordingSink::Attach(CefRefPtr<client::ClientHandler> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& known : handlers_)
    if (known == handler) return;
  handlers_.push_back(handler);
}

void RecordingSink::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the event is added, so a test woken by "created" finds the browser. The lock
    // ends first because Add takes the same non-recursive mutex.
    browser_ = browser;
  }
  Add("created " + std::to_string(browser->GetIdentifier()));
}

void RecordingSink::OnBrowserClosing(CefRefPtr<CefBrowser> browser) {
  Add("closing " + std::to_string(browser->GetIdentifier()));
}

void RecordingSink::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  // The window's part first: a test that waits for "closed" may then change it.
  if (on_closed) on_closed();
  Add("closed " + std::to_string(browser->GetIdentifier()));
}

void RecordingSink::Add(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CefCurrentlyOn(TID_UI)) all_on_ui = false;
  events_.push_back(event);
}

std::vector<std::string> RecordingSink::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Compares whole strings, so "created 3" is not met by "created 31". Events from before the call
// count as well.
bool RecordingSink::Has(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : events_)
    if (e == event) return true;
  return false;
}

bool RecordingSink::WaitFor(const std::string& event) {
  return client_test::WaitFor([&] { return Has(event); });
}

CefRefPtr<CefBrowser> RecordingSink::browser() {
  std::lock_guard<std::mutex> lock(mutex_);
  return browser_;
}

CefRefPtr<CefBrowser> CreateBrowser(CefRefPtr<client::ClientHandler> handler, const std::string& url,
                                    RecordingSink& sink) {
  // Attached before creation, so the sink's destructor detaches the handler even when the test
  // ends early.
  sink.Attach(handler);
  CefRefPtr<CefBrowser> browser;
  RunOn(TID_UI, [&] {
    CefWindowInfo info;
    browser = CefBrowserHost::CreateBrowserSync(info, handler.get(), url, CefBrowserSettings(), nullptr, nullptr);
  });
  EXPECT_TRUE(browser);
  if (browser) {
    EXPECT_TRUE(sink.WaitFor("created " + std::to_string(browser->GetIdentifier())));
  }
  return browser;
}

void CloseBrowser(CefRefPtr<CefBrowser> browser, RecordingSink& sink) {
  if (!browser) return;
  RunOn(TID_UI, [&] { browser->GetHost()->CloseBrowser(true); });
  EXPECT_TRUE(sink.WaitFor("closed " + std::to_string(browser->GetIdentifier())));
}

FakeExecutableFolder::FakeExecutableFolder() {
  std::ofstream(dir_.path() / "orvik-hybrid") << "fake executable";
  std::filesystem::copy_file(ORVIK_CLIENT_PAK, pak());
  winstub::SetModuleFileNameOverride((dir_.path() / "orvik-hybrid").wstring());
}

// The override is cleared before the folder member is destroyed, so the module name does not point
// into a folder that is gone.
FakeExecutableFolder::~FakeExecutableFolder() { winstub::SetModuleFileNameOverride(std::nullopt); }

void FakeExecutableFolder::WritePak(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::filesystem::remove(pak());
  struct archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  ASSERT_EQ(archive_write_open_filename(zip, pak().c_str()), ARCHIVE_OK);
  for (const auto& [name, contents] : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
    archive_write_header(zip, entry);
    if (!contents.empty()) archive_write_data(zip, contents.data(), contents.size());
    archive_entry_free(entry);
  }
  // Closing writes the ZIP's central directory, without which readers could not find the entries.
  archive_write_close(zip);
  archive_write_free(zip);
}

void ClientTest::SetUp() {
  ClearRendererMessages();
  exe_ = std::make_unique<FakeExecutableFolder>();
  context_ = std::make_unique<TestMainContext>();
}

void ClientTest::TearDown() {
  // Windows the test left open close before their manager goes.
  for (int round = 0; round < 3 && cef_page_testing::OpenBrowserCount() > 0; ++round) {
    // A window that opens while the first round waits is closed in the next. With no windows but
    // one browser left open, round 0 waits its 30 seconds, round 1 finds nothing to close and the
    // loop ends.
    bool closing = false;
    RunOn(TID_UI, [&] {
      for (CefRefPtr<client::RootWindow>& window : context_->manager->GetRootWindows()) {
        window->CloseWindow(true);
        closing = true;
      }
    });
    // Once no window is left to close, a browser that is still open is the test's own: the check
    // below fails without further waits.
    if (!closing && round > 0) break;
    WaitFor([] { return cef_page_testing::OpenBrowserCount() == 0; });
  }
  EXPECT_EQ(cef_page_testing::OpenBrowserCount(), 0u);
  // The context owns the window manager, whose state belongs to the UI thread, so it is destroyed
  // there.
  RunOn(TID_UI, [&] { context_.reset(); });
  exe_.reset();
}

}  // namespace client_test
