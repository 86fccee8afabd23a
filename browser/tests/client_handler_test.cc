// The client handler: pages of the stand-in raise its popup, load, title and request events;
// handlers the stand-in does not raise yet are called directly with its own objects.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "browser/app_constants.h"
#include "browser/root_window_manager.h"
#include "browser/root_window_win.h"
#include "browser/window_launch_config.h"
#include "browser/tests/bridge_fakes.h"
#include "browser/tests/client_test_support.h"
#include "include/cef_menu_model.h"
#include "include/cef_parser.h"
#include "include/cef_request.h"
#include "testing/cef_page_test_control.h"
#include "testing/cef_test_control.h"
#include "testing/log_capture.h"
#include "testing/loopback_http_server.h"
#include "win/testing/shell_testing.h"

using namespace client_test;
using client::ClientHandler;
using client::StandardClientHandler;
using orvik::testing::LogCapture;
using orvik::testing::LoopbackHttpServer;

namespace {

// The commands are taken, not just read. Several tests call this and drop the result first, so
// that what was recorded while the page loaded does not count in the comparison that follows.
std::vector<std::string> Recorded(CefRefPtr<CefBrowser> browser) {
  return cef_page_testing::TakeRecordedCommands(browser);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Recorded edit commands have more text after their name, so the start of the entry is compared.
// Callers include the space after the name, as in "Undo ", so that a longer command name does not
// match.
bool AnyStartsWith(const std::vector<std::string>& list, const std::string& prefix) {
  for (const auto& s : list)
    if (s.rfind(prefix, 0) == 0) return true;
  return false;
}

// Shared by the tests below. The handler gets a plain pointer to the sink, so sink_ is declared
// before handler_: members are destroyed in reverse order, and the fixture's handler reference
// goes before the sink does. Tests with a sink and handler of their own declare them in the same
// order.
class ClientHandlerTest : public ClientTest {
 protected:
  // The shell recording is state outside the fixture. Without the reset, a result chosen by one
  // test, such as a failing 2, would still be in force in the next.
  void TearDown() override {
    winstub::ResetShell();
    ClientTest::TearDown();
  }
  // A browser of a handler with a recording window, showing a page of the loopback server.
  CefRefPtr<CefBrowser> Open(const std::string& body, bool controls = true, const std::string& start_url = "x") {
    // The response must be registered before the browser is created, because creation starts the
    // load.
    server_.Serve("/page.html", LoopbackHttpServer::Response{200, "text/html", body, {}});
    handler_ = new StandardClientHandler(&sink_, controls, start_url);
    CefRefPtr<CefBrowser> browser = CreateBrowser(handler_, server_.Url("/page.html"), sink_);
    // An EXPECT and not an ASSERT: the fatal macros of GoogleTest return without a value and do
    // not compile in a function that returns one. A test therefore goes on after a failed load.
    EXPECT_TRUE(sink_.WaitFor("loading 0"));
    return browser;
  }
  LoopbackHttpServer server_;
  RecordingSink sink_;
  CefRefPtr<StandardClientHandler> handler_;
};

// ---- Popups and life span -----------------------------------------------------------------

TEST_F(ClientHandlerTest, PopupsOpenInTheShellInAWindowOfTheirKindOrNotAtAll) {
  struct Case {
    const char* target;
    // ShellExecute reports success with a value above 32, so 42 makes the call succeed and 2 makes
    // it fail. The first two cases use the same address and differ in this value alone: the first
    // opens no window, the second falls back to one.
    INT_PTR shell_result;
    // True means exactly one call. A failed call counts too, as in the second case.
    bool shell_called;
    int window_kind;  // -1: no window
  } cases[] = {
      {"https://example.com/page", 42, true, -1},
      // The shell failed: the outside page opens in an owned window of kind 0.
      {"https://example.com/page", 2, true, orvik::WindowKindExternal},
      {"mailto:someone@example.com", 42, true, -1},
      // Neither the shell nor a window gets a file or another scheme.
      {"file:///etc/passwd", 42, false, -1},
      {"javascript-thing:alert(1)", 42, false, -1},
      {"http://orvik-client/mini-remote/index.html?theme=dark", 42, false, orvik::WindowKindMiniRemote},
      {"http://orvik-client/hybrid-api-tester/index.html", 42, false, orvik::WindowKindApiTester},
      {"http://orvik-client/screenshare/index.html?id=3&theme=dark", 42, false, orvik::WindowKindOwnedPopup},
  };
  // One opener serves the whole table, so each case has to close the window it caused. Otherwise
  // the window and browser counts of a later case would be wrong.
  CefRefPtr<CefBrowser> opener = Open("<title>opener</title>");
  int round = 0;
  for (const auto& c : cases) {
    winstub::SetShellRecording(true, c.shell_result);
    // window.open returns once the client decided: the page has a window only when one opens.
    std::string done = "opened " + std::to_string(++round);
    // The title carries the round number, so the title of an earlier case cannot satisfy the wait.
    // The first case ends with "opened 1 null", the second with "opened 2 window".
    std::string script = std::string("var w = window.open('") + c.target + "', 'w', 'width=300,height=200');" +
                         "document.title = '" + done + " ' + (w ? 'window' : w);";
    RunOn(TID_UI, [&] { opener->GetMainFrame()->ExecuteJavaScript(script, "", 0); });
    EXPECT_TRUE(sink_.WaitFor("title " + done + (c.window_kind >= 0 ? " window" : " null"))) << c.target;
    if (c.window_kind >= 0) {
      auto kind = static_cast<orvik::WindowKind>(c.window_kind);
      CefRefPtr<client::RootWindow> window;
      CefRefPtr<CefBrowser> popup;
      // Window and browser are looked up again on each poll, because the window may be registered
      // before it has a browser. Both lookups run on the UI thread.
      EXPECT_TRUE(WaitOnUiFor([&] {
        window = context_->manager->FindWindowByKind(kind);
        popup = window ? window->GetBrowser() : nullptr;
        return popup != nullptr;
      })) << c.target;
      // Fatal, since the next lines dereference the popup.
      ASSERT_TRUE(popup) << c.target;
      EXPECT_TRUE(popup->IsPopup());
      // The popup's client is the window's own standard handler.
      EXPECT_TRUE(StandardClientHandler::FromBrowser(popup->GetHost()->GetClient()));
      // The test's reference goes on the UI thread, where the window is destroyed.
      RunOn(TID_UI, [&] {
        window->CloseWindow(true);
        window = nullptr;
      });
      EXPECT_TRUE(WaitFor([&] { return !context_->manager->FindWindowByKind(kind); })) << c.target;
    } else {
      // An empty task on the UI thread: tasks queued there earlier run before it, so a window that
      // was about to open would show up in the counts below.
      RunOn(TID_UI, [] {});
      // The one open browser is the opener itself.
      EXPECT_EQ(cef_page_testing::OpenBrowserCount(), 1u) << c.target;
      EXPECT_EQ(context_->manager->WindowCount(), 0u) << c.target;
    }
    // Taken in every round, so the count covers this case alone.
    std::vector<winstub::ShellExecuteCall> calls = winstub::TakeShellExecuteCalls();
    EXPECT_EQ(calls.size(), c.shell_called ? 1u : 0u) << c.target;
    if (!calls.empty()) {
      // The shell gets the address exactly as the page gave it, with no owner window.
      EXPECT_EQ(calls[0].file, CefString(c.target).ToWString());
      EXPECT_EQ(calls[0].show_command, SW_SHOW);
      EXPECT_EQ(calls[0].owner, nullptr);
    }
  }
  CloseBrowser(opener, sink_);
}

TEST_F(ClientHandlerTest, ABlankWindowOpensForAnApplicationPageOnly) {
  server_.Serve("/second.html", LoopbackHttpServer::Response{200, "text/html", "<title>second</title>", {}});
  // The opener is the same local page in all three cases. What makes it an application page is
  // whether the configured main address points to its server.
  struct Case {
    bool application_page;
    const char* target;
  } cases[] = {{true, ""}, {true, "about:blank"}, {false, ""}};
  for (const auto& c : cases) {
    // Set before the handler and the browser exist. With the other address, the page just served
    // counts as an outside page and its blank window is refused.
    context_->main_url = c.application_page ? server_.Url("/") : "http://app.invalid/";
    server_.Serve("/page.html", LoopbackHttpServer::Response{200, "text/html", "<title>opener</title>", {}});
    RecordingSink sink;
    CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(&sink, true, "x");
    CefRefPtr<CefBrowser> opener = CreateBrowser(handler, server_.Url("/page.html"), sink);
    EXPECT_TRUE(sink.WaitFor("loading 0"));
    // The application writes the blank window, then sends it to a page of its own.
    const std::string script = std::string("var w = window.open('") + c.target +
                               "', 'blank', 'width=300,height=200');"
                               "if (w) { w.document.write('<p>written</p>'); w.location = '" +
                               server_.Url("/second.html") + "'; } document.title = 'asked';";
    RunOn(TID_UI, [&] { opener->GetMainFrame()->ExecuteJavaScript(script, "", 0); });
    // The title is set after window.open has returned and whether or not it gave a window, so this
    // wait ends in the refused case too.
    EXPECT_TRUE(sink.WaitFor("title asked"));
    if (c.application_page) {
      CefRefPtr<client::RootWindow> window;
      // Finding the window is not enough. The wait goes on until the popup shows the second page,
      // which proves that the opener could write to the blank window and then navigate it.
      EXPECT_TRUE(WaitOnUiFor([&] {
        window = context_->manager->FindWindowByKind(orvik::WindowKindExternal);
        CefRefPtr<CefBrowser> popup = window ? window->GetBrowser() : nullptr;
        return popup && popup->IsPopup() &&
               popup->GetMainFrame()->GetURL().ToString() == server_.Url("/second.html");
      })) << c.target;
      RunOn(TID_UI, [&] {
        // The wait above is not fatal, so the window can still be null here.
        if (window) window->CloseWindow(true);
        window = nullptr;
      });
      EXPECT_TRUE(WaitOnUiFor([&] { return context_->manager->WindowCount() == 0; }));
    } else {
      // Starts at 1 so that the check for 0 passes only if the task on the UI thread really stored
      // a count.
      size_t windows = 1;
      RunOn(TID_UI, [&] { windows = context_->manager->WindowCount(); });
      EXPECT_EQ(windows, 0u);
      EXPECT_EQ(cef_page_testing::OpenBrowserCount(), 1u);
    }
    // A blank address is not handed to the shell, neither for an application page nor for an
    // outside one.
    EXPECT_TRUE(winstub::TakeShellExecuteCalls().empty());
    CloseBrowser(opener, sink);
  }
}

TEST_F(ClientHandlerTest, APageKeepsABoundedNumberOfWindowsOpen) {
  CefRefPtr<CefBrowser> opener = Open("<title>opener</title>");
  // As many screen-share pickers as a page asking again and again gets.
  // Each window.open waits for the client's answer: the first ones give windows, the rest null.
  const std::string script = "var got = 0; for (var i = 0; i < " +
                             std::to_string(client::client_handler::kMaxOpenPopups + 8) +
                             "; i++) if (window.open('http://orvik-client/screenshare/index.html?id=' + i + "
                             "'&theme=dark', '_blank', 'width=659,height=629')) got++; document.title = 'asked ' + got;";
  RunOn(TID_UI, [&] { opener->GetMainFrame()->ExecuteJavaScript(script, "", 0); });
  // The loop asks eight times more often than the limit allows. With a limit of N it runs N + 8
  // times, got ends at N, and the last eight calls return null.
  EXPECT_TRUE(sink_.WaitFor("title asked " + std::to_string(client::client_handler::kMaxOpenPopups)));
  // Counted by the opener's identifier, since the limit belongs to the page that asks. The total
  // checked next must be the same number, so no surplus window exists under another owner.
  EXPECT_TRUE(WaitOnUiFor([&] {
    return context_->manager->CountPopupsOf(opener->GetIdentifier()) == client::client_handler::kMaxOpenPopups;
  }));
  size_t windows = 0;
  RunOn(TID_UI, [&] { windows = context_->manager->WindowCount(); });
  EXPECT_EQ(windows, client::client_handler::kMaxOpenPopups);
  RunOn(TID_UI, [&] { context_->manager->CloseAllWindows(true); });
  // Closing ends after the call has returned, so the count is polled before the opener is closed.
  EXPECT_TRUE(WaitOnUiFor([&] { return context_->manager->WindowCount() == 0; }));
  CloseBrowser(opener, sink_);
}

TEST_F(ClientHandlerTest, LinksForAnotherTabOfOutsidePagesGoToTheShell) {
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, "");
  struct Case {
    const char* url;
    // A cancelled link without a shell call is simply dropped, as the file address and the network
    // share path are. The application's own page is not cancelled and may open as a tab.
    bool cancelled;
    bool shell;
  } cases[] = {{"https://example.com/doc", true, true},
               {"file:///C:/Windows/System32/calc.exe", true, false},
               {"\\\\server\\share\\run.exe", true, false},
               {"http://orvik-client/hybrid-api-tester/index.html", false, false}};
  winstub::SetShellRecording(true, 42);
  for (const auto& c : cases) {
    bool cancelled = false;
    // Browser and frame are null, so the decision has to come from the address and the
    // disposition. Returning true tells CEF to cancel the navigation.
    RunOn(TID_UI, [&] { cancelled = handler->OnOpenURLFromTab(nullptr, nullptr, c.url, CEF_WOD_NEW_FOREGROUND_TAB, true); });
    EXPECT_EQ(cancelled, c.cancelled) << c.url;
    EXPECT_EQ(winstub::TakeShellExecuteCalls().size(), c.shell ? 1u : 0u) << c.url;
  }
}

TEST_F(ClientHandlerTest, PictureInPictureGetsTheDefaultPopupAndDefaultPopupsGetAHandlerWithoutWindow) {
  CefRefPtr<CefBrowser> browser = Open("<title>opener</title>");
  RunOn(TID_UI, [&] {
    CefWindowInfo info;
    // CEF passes the opener's client in and would use it for the popup too unless the handler
    // replaces it. The test starts from the same state.
    CefRefPtr<CefClient> client = handler_.get();
    CefBrowserSettings settings;
    CefRefPtr<CefDictionaryValue> extra;
    // Returning false lets CEF create the popup. True would cancel it.
    EXPECT_FALSE(handler_->OnBeforePopup(browser, browser->GetMainFrame(), 1, "https://example.com/pip", "",
                                         CEF_WOD_NEW_PICTURE_IN_PICTURE, true, CefPopupFeatures(), info, client,
                                         settings, extra, nullptr));
    // The opener's handler went in and null came out, so the picture-in-picture popup does not
    // report its events to the opener's window.
    EXPECT_FALSE(client);
    EXPECT_EQ(context_->manager->WindowCount(), 0u);

    // Under "use-default-popup" the popup gets a handler without a window.
    context_->default_popup = true;
    // Cleared so that a client found after the second call can only come from that call.
    client = nullptr;
    EXPECT_FALSE(handler_->OnBeforePopup(browser, browser->GetMainFrame(), 2,
                                         "http://orvik-client/mini-remote/index.html?theme=dark", "",
                                         CEF_WOD_NEW_POPUP, true, CefPopupFeatures(), info, client, settings, extra,
                                         nullptr));
    CefRefPtr<StandardClientHandler> popup_handler = StandardClientHandler::FromBrowser(client);
    // A failed ASSERT inside this lambda leaves the lambda only; the checks after RunOn still run.
    ASSERT_TRUE(popup_handler);
    EXPECT_EQ(popup_handler->event_sink(), nullptr);
    EXPECT_TRUE(popup_handler->show_controls());
    EXPECT_TRUE(popup_handler->start_url().empty());
    // The dictionary went in as null, so the handler must have created it. CEF hands it to the
    // render process of the popup, which is how these settings reach the page there.
    ASSERT_TRUE(extra);
    EXPECT_TRUE(extra->HasKey("appCapabilities"));
    EXPECT_TRUE(extra->HasKey("virtualCamera"));
    EXPECT_TRUE(extra->HasKey("appWindows"));
  });
  EXPECT_TRUE(winstub::TakeShellExecuteCalls().empty());
  CloseBrowser(browser, sink_);
}

TEST_F(ClientHandlerTest, EventsReachTheWindowOnTheMainThreadAndStopWhenItIsDetached) {
  server_.Serve("/inner.html", LoopbackHttpServer::Response{200, "text/html", "<title>inner</title>", {}});
  CefRefPtr<CefBrowser> browser = Open(
      "<title>first title</title><iframe src=\"inner.html\"></iframe><script>document.title = 'second title';</script>");
  // The page first has the title from its markup and then the one from its script. Waiting for the
  // second means that the script has run.
  EXPECT_TRUE(sink_.WaitFor("title second title"));
  // Only the main frame's address reaches the window.
  std::vector<std::string> events = sink_.Events();
  // The iframe loads a page too, so a handler that reported each frame would give two address
  // events here.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("address ", 0) == 0; }),
            1);
  EXPECT_TRUE(sink_.Has("address " + server_.Url("/page.html")));
  // Reports made on another thread are delivered on the main thread.
  RunOn(TID_IO, [&] { handler_->ReportTitleChanged("from io"); });
  EXPECT_TRUE(sink_.WaitFor("title from io"));
  EXPECT_TRUE(sink_.all_on_ui);

  // A report posted before the window detached, delivered after, is dropped.
  RunOn(TID_UI, [&] {
    // The thread is joined inside a UI task, so the report is already posted but cannot be
    // delivered while this task holds the UI thread. Detaching comes next, and the report finds no
    // window when its turn comes.
    std::thread([h = handler_] { h->ReportTitleChanged("late"); }).join();
    handler_->DetachDelegate();
  });
  // Lets the posted report run before its absence is checked. Without this the check could pass
  // just because the report was still queued.
  RunOn(TID_UI, [] {});
  EXPECT_FALSE(sink_.Has("title late"));
  EXPECT_EQ(handler_->event_sink(), nullptr);
  // The detached sink hears nothing more, not even the close, so the end is seen in the number of
  // open browsers.
  RunOn(TID_UI, [&] { browser->GetHost()->CloseBrowser(true); });
  EXPECT_TRUE(WaitFor([] { return cef_page_testing::OpenBrowserCount() == 0; }));
  EXPECT_FALSE(sink_.Has("closed " + std::to_string(browser->GetIdentifier())));
}

TEST_F(ClientHandlerTest, TheRouterLivesFromTheFirstBrowserToTheLast) {
  CefRefPtr<CefBrowser> first = Open("<title>one</title>");
  // This reference keeps the first router alive to the end of the test. A later router therefore
  // cannot get the same address, which makes the inequality check at the end meaningful.
  CefRefPtr<CefMessageRouterBrowserSide> router = handler_->message_router();
  EXPECT_TRUE(router);
  RecordingSink unused;
  // Two browsers share one handler. The second raises the count and must find the router of the
  // first instead of replacing it.
  CefRefPtr<CefBrowser> second = CreateBrowser(handler_, server_.Url("/page.html"), sink_);
  EXPECT_EQ(handler_->browser_count(), 2);
  EXPECT_EQ(handler_->message_router(), router);

  // Starts as true so that the check fails if the callback never sees a count of 0.
  bool router_at_last_close = true;
  // Runs as the window hears of a close. At the last one the count is already 0, and the router
  // must be gone by then and not some time later.
  sink_.on_closed = [&] {
    if (handler_->browser_count() == 0) router_at_last_close = handler_->message_router() != nullptr;
  };
  CloseBrowser(first, sink_);
  // One browser is left, so closing the first must not take the router away from the second.
  EXPECT_EQ(handler_->message_router(), router);
  CloseBrowser(second, sink_);
  EXPECT_FALSE(router_at_last_close);
  EXPECT_FALSE(handler_->message_router());

  // A later browser of the same handler gets a fresh router.
  sink_.on_closed = nullptr;
  CefRefPtr<CefBrowser> third = CreateBrowser(handler_, server_.Url("/page.html"), sink_);
  EXPECT_TRUE(handler_->message_router());
  EXPECT_NE(handler_->message_router(), router);
  CloseBrowser(third, sink_);
}

TEST_F(ClientHandlerTest, OnlyAWindowThatAsksForFaviconsGetsTheFirstOne) {
  std::ifstream png(std::string(ORVIK_CLIENT_PAK_SOURCES) + "/offline/offline.png", std::ios::binary);
  std::string icon((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  // A stream on a file that cannot be opened gives an empty string and no error, so a wrong path
  // would show up here and not as a puzzling timeout below.
  ASSERT_FALSE(icon.empty());
  server_.Serve("/first.png", LoopbackHttpServer::Response{200, "image/png", icon, {}});
  // Two icons, to show that the handler takes the first and leaves the second alone.
  const std::string page = "<link rel=\"icon\" href=\"first.png\"><link rel=\"icon\" href=\"second.png\">";
  CefRefPtr<CefBrowser> plain = Open(page);
  CloseBrowser(plain, sink_);
  // The page itself is the one request: without the setting, no icon is fetched.
  EXPECT_EQ(server_.requests().size(), 1u);

  RecordingSink sink;
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(&sink, true, "x");
  // Set before the browser is created, since the icon addresses arrive during the load.
  handler->set_download_favicon(true);
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler, server_.Url("/page.html"), sink);
  // At most 16 pixels.
  EXPECT_TRUE(sink.WaitFor("favicon 16"));
  std::vector<std::string> paths;
  for (const auto& r : server_.requests()) paths.push_back(r.path);
  // The server's list runs over the whole test: the page for the first browser, the page again for
  // the second, then the first icon. The second icon is not asked for.
  EXPECT_EQ(paths, (std::vector<std::string>{"/page.html", "/page.html", "/first.png"}));
  CloseBrowser(browser, sink);
}

TEST_F(ClientHandlerTest, FromBrowserKnowsOnlyStandardHandlers) {
  // A client of a foreign type, for which FromBrowser must return null instead of casting blindly.
  class OtherClient : public CefClient {
    IMPLEMENT_REFCOUNTING(OtherClient);
  };
  EXPECT_FALSE(StandardClientHandler::FromBrowser(new OtherClient()));
  EXPECT_FALSE(StandardClientHandler::FromBrowser(nullptr));
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, false, "");
  EXPECT_EQ(StandardClientHandler::FromBrowser(handler.get()), handler);
}

TEST_F(ClientHandlerTest, DeepLinksHandedOverWhileTheWindowGoesReadItUnderItsLock) {
  server_.Serve("/page.html", LoopbackHttpServer::Response{200, "text/html", "<title>window</title>", {}});
  CefRefPtr<client::RootWindow> window;
  RunOn(TID_UI, [&] {
    auto config = std::make_unique<client::WindowLaunchConfig>();
    config->url = server_.Url("/page.html");
    window = context_->manager->CreateRootWindow(std::move(config));
  });
  ASSERT_TRUE(window);
  ASSERT_TRUE(WaitOnUiFor([&] { return window->GetBrowser() != nullptr; }));
  // HandleDeepLink is called on the Windows class, so this relies on the manager creating windows
  // of that type. The pointer owns nothing; the reference in window keeps the object alive for the
  // thread.
  auto* native = static_cast<client::RootWindowWin*>(window.get());
  // The single-instance listener hands command lines over on a thread of its own; one without
  // values posts nothing, but still looks at the window.
  std::thread listener([&] {
    // Many short calls with a yield between them, so that some of them overlap the close on the UI
    // thread.
    for (int i = 0; i < 20000; ++i) {
      native->HandleDeepLink(L"orvik-hybrid:");
      std::this_thread::yield();
    }
  });
  RunOn(TID_UI, [&] { window->CloseWindow(true); });
  // The thread uses the raw pointer, so it must end before the last step drops the test's
  // reference.
  listener.join();
  EXPECT_TRUE(WaitOnUiFor([&] { return context_->manager->WindowCount() == 0; }));
  RunOn(TID_UI, [&] { window = nullptr; });
}

// ---- Loading ------------------------------------------------------------------------------

TEST_F(ClientHandlerTest, AMainBrowserWithoutMainFrameGetsNoOfflinePage) {
  context_->main_url.clear();
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, "");
  // The null argument leaves this browser without a main frame. With the empty main address,
  // creation would otherwise lead to the offline page, so OnAfterCreated has to cope with there
  // being no frame to load it in.
  CefRefPtr<bridge_test::FakeBrowser> browser = new bridge_test::FakeBrowser(41, nullptr);
  RunOn(TID_UI, [&] {
    handler->OnAfterCreated(browser);
    EXPECT_EQ(handler->browser_count(), 1);
    // Pairs with OnAfterCreated, so the browser count goes back down to 0 and the router is
    // released.
    handler->OnBeforeClose(browser);
  });
}

TEST_F(ClientHandlerTest, AFailedLoadShowsTheOfflinePageFromTheArchive) {
  // The space and the path show how the address is written into the offline page's query: a colon
  // becomes %3A, a slash %2F and the space a plus sign.
  context_->main_url = "http://127.0.0.1:1/my app";
  handler_ = new StandardClientHandler(&sink_, true, context_->main_url);
  // Nothing listens on port 1: the load fails and the offline page comes from the archive.
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler_, "http://127.0.0.1:1/", sink_);
  const std::string offline =
      std::string(orvik::kOfflinePageUrlPrefix) + "http%3A%2F%2F127.0.0.1%3A1%2Fmy+app&theme=dark";
  EXPECT_TRUE(sink_.WaitFor("title orvik - offline"));
  // The browser was sent to the root path, yet the offline page carries the configured main
  // address with its path.
  EXPECT_TRUE(sink_.Has("address " + offline));
  CloseBrowser(browser, sink_);
}

TEST_F(ClientHandlerTest, ARedirectToAnUnreachableHostEndsOnTheOfflinePage) {
  context_->main_url = server_.Url("/old");
  server_.Serve("/old", LoopbackHttpServer::Response{302, "text/html", "", {{"Location", "http://127.0.0.1:1/gone"}}});
  handler_ = new StandardClientHandler(&sink_, true, context_->main_url);
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler_, server_.Url("/old"), sink_);
  EXPECT_TRUE(sink_.WaitFor("title orvik - offline"));
  // The offline page names the main address, where the redirect began, and not the unreachable
  // target. The second argument of CefURIEncode turns spaces into plus signs, the same form the
  // handler writes.
  EXPECT_TRUE(sink_.Has("address " + std::string(orvik::kOfflinePageUrlPrefix) +
                        CefURIEncode(server_.Url("/old"), true).ToString() + "&theme=dark"));
  CloseBrowser(browser, sink_);
}

TEST_F(ClientHandlerTest, LoadErrorsOtherThanAbortsShowTheOfflinePageInTheirFrame) {
  // Switched on before the browser exists and off again when the test ends.
  cef_page_testing::ScopedRecording recording;
  CefRefPtr<CefBrowser> browser = Open("<title>page</title>");
  // Changed after the page has loaded, so the expected command holds an address that differs from
  // the page and from the failed ones.
  context_->main_url = "https://web.invalid/";
  Recorded(browser);
  const std::string offline_page = std::string(orvik::kOfflinePageUrlPrefix) + "x&theme=dark";
  struct Case {
    cef_errorcode_t error;
    // The address that failed. It decides whether this is the offline page failing again, where
    // another try could loop. An aborted load is left alone, because it also happens when a
    // navigation is cancelled or replaced by another.
    std::string failed_url;
    bool offline;
  } cases[] = {{ERR_ABORTED, "http://x/", false},
               {ERR_NAME_NOT_RESOLVED, "http://x/", true},
               {ERR_UNKNOWN_URL_SCHEME, "http://x/", true},
               {ERR_CONNECTION_REFUSED, "http://x/", true},
               // The offline page that failed is not tried again.
               {ERR_NAME_NOT_RESOLVED, offline_page, false}};
  for (const auto& c : cases) {
    RunOn(TID_UI, [&] { handler_->OnLoadError(browser, browser->GetMainFrame(), c.error, "text", c.failed_url); });
    std::vector<std::string> commands = Recorded(browser);
    // The offline page names the main address whatever address failed, so one expected command
    // fits every case.
    EXPECT_EQ(Contains(commands, "LoadURL " + std::string(orvik::kOfflinePageUrlPrefix) +
                                     "https%3A%2F%2Fweb.invalid%2F&theme=dark"),
              c.offline)
        << c.error;
  }
  CloseBrowser(browser, sink_);
}

TEST_F(ClientHandlerTest, WithoutAWebApplicationTheMainWindowShowsTheOfflinePage) {
  context_->main_url.clear();
  handler_ = new StandardClientHandler(&sink_, true, "");
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler_, "", sink_);
  EXPECT_TRUE(sink_.WaitFor("title orvik - offline"));
  // With no main address the value is empty, so the theme parameter follows the prefix directly.
  EXPECT_TRUE(sink_.Has("address " + std::string(orvik::kOfflinePageUrlPrefix) + "&theme=dark"));
  CloseBrowser(browser, sink_);
}

TEST_F(ClientHandlerTest, ConsoleMessagesGoToTheActivityLogAtTheirLevel) {
  LogCapture capture;
  context_->logger = capture.logger();
  // The logger lets every level through, so a message that is not recorded was held back by the
  // handler and not by the logger.
  context_->logger->set_level(spdlog::level::trace);
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, "");
  struct Case {
    int level;
    // What OnConsoleMessage returns. True tells CEF not to print the message itself; false leaves
    // it to CEF. The value 7 matches no severity: it is taken as handled, yet nothing is logged.
    bool result;
    int logged;  // spdlog level, -1 none
  } cases[] = {
      {LOGSEVERITY_DEFAULT, false, -1},  // below the severity in force (info)
      {LOGSEVERITY_VERBOSE, false, -1},
      {LOGSEVERITY_INFO, true, spdlog::level::info},
      {LOGSEVERITY_WARNING, true, spdlog::level::warn},
      {LOGSEVERITY_ERROR, true, spdlog::level::err},
      {LOGSEVERITY_FATAL, true, spdlog::level::err},
      {LOGSEVERITY_DISABLE, true, spdlog::level::err},
      {7, true, -1},
  };
  for (const auto& c : cases) {
    // Records pile up over the table, so each case compares against the count just before it.
    size_t before = capture.records().size();
    EXPECT_EQ(handler->OnConsoleMessage(nullptr, static_cast<cef_log_severity_t>(c.level), "hello", "page.js", 12),
              c.result)
        << c.level;
    auto records = capture.records();
    if (c.logged < 0) {
      EXPECT_EQ(records.size(), before) << c.level;
    } else {
      // Fatal, since back() on an empty list is undefined.
      ASSERT_EQ(records.size(), before + 1) << c.level;
      EXPECT_EQ(records.back().level, c.logged);
      EXPECT_EQ(records.back().text, "Console Message: hello Source: page.js Line: 12");
    }
  }
  // The same handler follows the change, so the severity is looked up at each message. Verbose
  // messages now pass and are logged at debug level.
  context_->severity = LOGSEVERITY_VERBOSE;
  EXPECT_TRUE(handler->OnConsoleMessage(nullptr, LOGSEVERITY_VERBOSE, "v", "s", 1));
  EXPECT_EQ(capture.records().back().level, spdlog::level::debug);
  // With the default severity in force, a default message passes and is logged as info, while the
  // table above shows it held back under info.
  context_->severity = LOGSEVERITY_DEFAULT;
  EXPECT_TRUE(handler->OnConsoleMessage(nullptr, LOGSEVERITY_DEFAULT, "d", "s", 1));
  EXPECT_EQ(capture.records().back().level, spdlog::level::info);
  context_->logger = nullptr;
  // Without a logger even an error is not handled, so CEF still prints it.
  EXPECT_FALSE(handler->OnConsoleMessage(nullptr, LOGSEVERITY_ERROR, "x", "s", 1));
}

// ---- Downloads and permissions ------------------------------------------------------------

TEST_F(ClientHandlerTest, DownloadsAreProposedInsideTheDownloadFolderBehindTheDialog) {
  class Answer : public CefBeforeDownloadCallback {
   public:
    void Continue(const CefString& path, bool dialog) override {
      // The parameter hides the member of the same name, hence this->.
      this->path = path.ToString();
      show_dialog = dialog;
    }
    std::string path;
    bool show_dialog = false;
    IMPLEMENT_REFCOUNTING(Answer);
  };
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, "");
  const std::string folder = context_->download_folder + "\\";
  struct Case {
    const char* suggested;
    // The name expected inside the download folder. What follows the last slash, backslash or
    // colon is kept, so "../../AppData/Roaming/evil.exe" gives "evil.exe". Where no usable name is
    // left, as with "..", "dir/" or an empty suggestion, it is "download".
    const char* name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../AppData/Roaming/evil.exe", "evil.exe"},
      {"..\\..\\Startup\\run.bat", "run.bat"},
      {"C:evil.lnk", "evil.lnk"},
      {"/etc/passwd", "passwd"},
      {"..", "download"},
      {"dir/", "download"},
      {"", "download"},
  };
  for (const auto& c : cases) {
    CefRefPtr<Answer> answer = new Answer();
    EXPECT_TRUE(handler->CanDownload(nullptr, "https://any.example/x", "POST"));
    EXPECT_TRUE(handler->OnBeforeDownload(nullptr, nullptr, c.suggested, answer.get())) << c.suggested;
    EXPECT_EQ(answer->path, folder + c.name) << c.suggested;
    // The dialog is asked for in each case, so the user still confirms the proposed path.
    EXPECT_TRUE(answer->show_dialog);
  }
}

TEST_F(ClientHandlerTest, OnlyTheApplicationsOriginsGetCameraAndMicrophone) {
  // Keeps how the request was answered: -1 for no answer yet, -2 for Cancel, otherwise the
  // permission mask given to Continue.
  class MediaAnswer : public CefMediaAccessCallback {
   public:
    void Continue(uint32_t allowed) override { this->allowed = static_cast<int>(allowed); }
    void Cancel() override { allowed = -2; }
    int allowed = -1;
    IMPLEMENT_REFCOUNTING(MediaAnswer);
  };
  class PromptAnswer : public CefPermissionPromptCallback {
   public:
    void Continue(cef_permission_request_result_t r) override { result = r; }
    int result = -1;
    IMPLEMENT_REFCOUNTING(PromptAnswer);
  };
  // The path and the query are there to show that they do not matter: the comparison uses scheme,
  // host and port.
  context_->main_url = "https://app.example:8443/talk/room?x=1";
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, "");
  const uint32_t camera_and_mic = 0x3;
  struct Case {
    const char* origin;
    // Letter case in the host and a trailing slash make no difference. Another scheme, another
    // port or a longer host name that merely begins with the right one is refused, and so are
    // "null" and an empty origin.
    bool trusted;
  } cases[] = {
      {"https://app.example:8443", true},
      {"https://app.example:8443/", true},
      {"https://APP.example:8443", true},
      {"http://orvik-client", true},
      {"http://orvik-client/", true},
      {"https://app.example", false},
      {"http://app.example:8443", false},
      {"https://app.example.evil.com:8443", false},
      {"http://orvik-client.evil.com", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    CefRefPtr<MediaAnswer> media = new MediaAnswer();
    EXPECT_TRUE(handler->OnRequestMediaAccessPermission(nullptr, nullptr, c.origin, camera_and_mic, media.get()));
    // A refusal is a Continue with an empty mask and not a Cancel, which would leave -2 here.
    // Grants return the requested mask of 3 unchanged.
    EXPECT_EQ(media->allowed, c.trusted ? 3 : 0) << c.origin;
    CefRefPtr<PromptAnswer> prompt = new PromptAnswer();
    // Returning true means the handler has dealt with the prompt, so it must also have answered
    // the callback, for a refusal as well.
    EXPECT_TRUE(handler->OnShowPermissionPrompt(nullptr, 7, c.origin, 0x10, prompt.get()));
    EXPECT_EQ(prompt->result, c.trusted ? CEF_PERMISSION_RESULT_ACCEPT : CEF_PERMISSION_RESULT_DENY) << c.origin;
  }
}

// ---- Commands, menus, keys ---------------------------------------------------------------

TEST_F(ClientHandlerTest, WithoutControlsOnlyTheEditingAndNavigationCommandsRunInTheTab) {
  std::vector<std::string> lines;
  std::mutex mutex;
  // Lines may be logged from several threads, so the list is filled under a lock.
  cef_testing::SetLogCapture([&](int, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  });
  CefRefPtr<StandardClientHandler> plain = new StandardClientHandler(nullptr, false, "");
  CefRefPtr<StandardClientHandler> controls = new StandardClientHandler(nullptr, true, "");
  RunOn(TID_UI, [&] {
    // False lets the command run. These pass in a window without controls as long as they stay in
    // the current tab.
    for (int id : {33000, 33001, 33002, 33007, 33009, 33006, 35003, 50151, 50150, 50152, 50157, 50153, 50156, 50154,
                   50155})
      EXPECT_FALSE(plain->OnChromeCommand(nullptr, id, CEF_WOD_CURRENT_TAB)) << id;
    // The same command as the first in the list above, but in a new tab: the disposition alone
    // gets it blocked.
    EXPECT_TRUE(plain->OnChromeCommand(nullptr, 33000, CEF_WOD_NEW_FOREGROUND_TAB));
    // Here the tab is right but the command is not on the list. The next line shows that a window
    // with controls lets this command through even for a new window.
    EXPECT_TRUE(plain->OnChromeCommand(nullptr, 34000, CEF_WOD_CURRENT_TAB));
    EXPECT_FALSE(controls->OnChromeCommand(nullptr, 34000, CEF_WOD_NEW_WINDOW));
  });
  // The capture refers to locals of this test, so it is taken out before they go.
  cef_testing::SetLogCapture(nullptr);
  std::string expected = "Blocking command 33000 with disposition " + std::to_string(CEF_WOD_NEW_FOREGROUND_TAB);
  // Searched as part of the line, since the log may put a prefix in front of the message.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(expected) != std::string::npos; }));
}

class Params : public CefContextMenuParams {
 public:
  explicit Params(int flags) : flags_(flags) {}
  // A fixed point for the inspection command. The tests vary the flags alone.
  int GetXCoord() override { return 40; }
  int GetYCoord() override { return 50; }
  int GetTypeFlags() override { return flags_; }
  CefString GetLinkUrl() override { return {}; }
  CefString GetPageUrl() override { return {}; }
  CefString GetFrameUrl() override { return {}; }
  CefString GetSelectionText() override { return {}; }
  bool IsEditable() override { return false; }

 private:
  int flags_;
  IMPLEMENT_REFCOUNTING(Params);
};

// Keeps the order of the menu, so comparing the lists also checks the position of items and
// separators.
std::vector<int> Ids(CefRefPtr<CefMenuModel> model) {
  std::vector<int> ids;
  for (size_t i = 0; i < model->GetCount(); ++i) ids.push_back(model->GetCommandIdAt(i));
  return ids;
}

TEST_F(ClientHandlerTest, TheContextMenuOfAPageOffersTheDeveloperTools) {
  CefRefPtr<CefBrowser> browser = Open("<title>menu</title>");
  struct Case {
    // The page or the frame flag brings the items, also next to a selection. A selection or a link
    // by itself does not.
    int flags;
    bool with_items;
  } cases[] = {{CM_TYPEFLAG_PAGE, true},
               {CM_TYPEFLAG_FRAME, true},
               {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION, true},
               {CM_TYPEFLAG_SELECTION, false},
               {CM_TYPEFLAG_LINK, false}};
  RunOn(TID_UI, [&] {
    for (const auto& c : cases) {
      CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
      // An item that is there beforehand shows that the handler adds behind it and does not
      // replace it.
      model->AddItem(100, "Back");
      handler_->OnBeforeContextMenu(browser, browser->GetMainFrame(), new Params(c.flags), model);
      std::vector<int> expected = {100};
      // A plain http page has no SSL information.
      if (c.with_items) expected = {100, -1, 26500, 26501, -1, 26502};
      std::vector<int> ids = Ids(model);
      // A separator may be reported as 0 or as -1, so both are brought to -1 before comparing.
      for (int& id : ids) id = id == 0 ? -1 : id;  // separators
      EXPECT_EQ(ids, expected) << c.flags;
    }
    context_->chrome_runtime = true;
    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
    model->AddItem(100, "Back");
    handler_->OnBeforeContextMenu(browser, browser->GetMainFrame(), new Params(CM_TYPEFLAG_PAGE), model);
    // Under this runtime the menu is emptied, including the item added just before.
    EXPECT_EQ(model->GetCount(), 0u);
  });
  // The window saw each menu before it opened.
  std::vector<std::string> events = sink_.Events();
  // Five menus from the table and the emptied one make six. The window is told even when the
  // handler adds nothing.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("menu ", 0) == 0; }),
            6);
  CloseBrowser(browser, sink_);
}

TEST_F(ClientHandlerTest, DeveloperToolsOpenInAnOwnedPopupOnceAndInspectThePoint) {
  cef_page_testing::ScopedRecording recording;
  CefRefPtr<CefBrowser> browser = Open("<title>tools</title>");
  Recorded(browser);
  // From another thread: it moves itself to the UI thread.
  RunOn(TID_IO, [&] { handler_->ShowDevTools(browser, CefPoint()); });
  EXPECT_TRUE(WaitOnUiFor([&] { return browser->GetHost()->HasDevTools(); }));
  EXPECT_TRUE(context_->manager->FindWindowByKind(orvik::WindowKindOwnedPopup));
  size_t windows = context_->manager->WindowCount();
  RunOn(TID_UI, [&] {
    // The tools are open at this point, so the command must reuse them. It counts as handled and
    // leads to a second ShowDevTools with the point to inspect.
    EXPECT_TRUE(handler_->OnContextMenuCommand(browser, browser->GetMainFrame(), new Params(CM_TYPEFLAG_PAGE),
                                               ClientHandler::kInspectElement, EVENTFLAG_NONE));
  });
  // Tools already open: no second window, only the inspection.
  EXPECT_EQ(context_->manager->WindowCount(), windows);
  RunOn(TID_UI, [&] {
    EXPECT_TRUE(handler_->OnContextMenuCommand(browser, browser->GetMainFrame(), new Params(CM_TYPEFLAG_PAGE),
                                               ClientHandler::kCloseDevTools, EVENTFLAG_NONE));
    // An identifier the handler does not know returns false, which leaves the command to CEF, and
    // records nothing.
    EXPECT_FALSE(handler_->OnContextMenuCommand(browser, browser->GetMainFrame(), new Params(CM_TYPEFLAG_PAGE),
                                                12345, EVENTFLAG_NONE));
  });
  // In order: the first opening, the inspection on the open tools, and the closing.
  EXPECT_EQ(Recorded(browser), (std::vector<std::string>{"ShowDevTools", "ShowDevTools", "CloseDevTools"}));
  CloseBrowser(browser, sink_);
}

TEST_F(ClientHandlerTest, ShortcutsSwallowReloadsAndUndoOrRedoInTheMainWindow) {
  cef_page_testing::ScopedRecording recording;
  CefRefPtr<CefBrowser> browser = Open("<title>keys</title>");
  // Undo and redo work through the main window's browser; the last step of this test shows that
  // nothing happens without it.
  context_->main_browser = browser;
  Recorded(browser);
  struct Case {
    UINT message;
    WPARAM key;
    uint32_t modifiers;
    bool handled;
    const char* edit;  // "Undo", "Redo" or ""
  } cases[] = {
      {WM_KEYDOWN, 0x74, 0, true, ""},                                          // F5
      {WM_KEYDOWN, 0x74, EVENTFLAG_CONTROL_DOWN, true, ""},                     // Ctrl+F5
      {WM_KEYDOWN, 'R', EVENTFLAG_CONTROL_DOWN, true, ""},                      // Ctrl+R
      {WM_KEYDOWN, 'R', 0, false, ""},                                          // R reaches the page
      {WM_KEYDOWN, 'Z', EVENTFLAG_CONTROL_DOWN, true, "Undo"},
      {WM_KEYDOWN, 'Y', EVENTFLAG_CONTROL_DOWN, true, "Redo"},
      {WM_KEYDOWN, 0x73, EVENTFLAG_SHIFT_DOWN, true, "Redo"},                   // Shift+F4
      {WM_KEYDOWN, 0x73, EVENTFLAG_CONTROL_DOWN, true, "Redo"},                 // Ctrl+F4
      {WM_SYSKEYDOWN, 0x73, EVENTFLAG_ALT_DOWN, false, ""},                     // Alt+F4
      {WM_KEYDOWN, 'B', EVENTFLAG_CONTROL_DOWN, true, ""},                      // no controller: nothing
      {WM_KEYUP, 0x74, 0, false, ""},
  };
  for (const auto& c : cases) {
    // Three cases in a row expect the redo script. Without clearing, the message of one would
    // satisfy the wait of the next.
    ClearRendererMessages();
    MSG msg{};
    msg.message = c.message;
    msg.wParam = c.key;
    CefKeyEvent event;
    event.modifiers = c.modifiers;
    event.windows_key_code = static_cast<int>(c.key);
    bool shortcut = false;
    bool handled = false;
    RunOn(TID_UI, [&] { handled = handler_->OnPreKeyEvent(browser, event, &msg, &shortcut); });
    EXPECT_EQ(handled, c.handled) << c.key;
    // The flag would tell CEF that the key is a shortcut to be handled later. The handler deals
    // with the key at once or lets it through, so it stays false.
    EXPECT_FALSE(shortcut);
    std::vector<std::string> commands = Recorded(browser);
    if (*c.edit) {
      // Undo and redo act twice: as an edit command recorded for the browser, and as a script sent
      // to the page. Both are checked.
      EXPECT_TRUE(AnyStartsWith(commands, std::string(c.edit) + " ")) << c.key;
      const char* script = std::string(c.edit) == "Undo" ? client::client_handler::kUndoScript
                                                          : client::client_handler::kRedoScript;
      // The script reaches the renderer some time after the key was handled, so it is polled for.
      EXPECT_TRUE(WaitFor([&] {
        for (const auto& m : RendererMessages())
          if (m.name == "execute_javascript" && m.text == script) return true;
        return false;
      })) << c.key;
    } else {
      EXPECT_FALSE(AnyStartsWith(commands, "Undo ") || AnyStartsWith(commands, "Redo ")) << c.key;
    }
  }
  bool shortcut = false;
  // An event without a native message is let through and must not be dereferenced.
  RunOn(TID_UI, [&] { EXPECT_FALSE(handler_->OnPreKeyEvent(browser, CefKeyEvent(), nullptr, &shortcut)); });
  // Without a main window's browser undo does nothing.
  context_->main_browser = nullptr;
  // Called directly, since this checks the command and not the key that leads to it.
  RunOn(TID_UI, [&] { handler_->Undo(browser); });
  EXPECT_FALSE(AnyStartsWith(Recorded(browser), "Undo "));
  CloseBrowser(browser, sink_);
}

// ---- Requests ----------------------------------------------------------------------------

TEST_F(ClientHandlerTest, MainFrameNavigationsOfTheMainWindowCloseTheSecondaryWindows) {
  CefRefPtr<CefBrowser> browser = Open("<title>nav</title>");
  RunOn(TID_UI, [&] {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    // The browser is not yet the main one, so its navigation leaves the other windows open.
    handler_->OnBeforeBrowse(browser, browser->GetMainFrame(), request, true, false);
    EXPECT_EQ(context_->close_secondary_calls, 0);
    context_->main_browser = browser;
    // False lets the navigation go on; closing the secondary windows is a side effect of it.
    EXPECT_FALSE(handler_->OnBeforeBrowse(browser, browser->GetMainFrame(), request, true, false));
    EXPECT_EQ(context_->close_secondary_calls, 1);
  });
  CloseBrowser(browser, sink_);
}

TEST_F(ClientHandlerTest, ChallengesAreAnsweredOnlyWithConfiguredCredentials) {
  // Runs for each request: without the right Authorization header it answers 401 with a challenge,
  // which is what makes the browser ask the handler for credentials. The 10 is the length of the
  // name, the colon and the password together.
  server_.Serve("/secret", [](const LoopbackHttpServer::Request& request) {
    auto it = request.headers.find("authorization");
    if (it != request.headers.end() && it->second == "Basic " + CefBase64Encode("ann:s3cret", 10).ToString())
      return LoopbackHttpServer::Response{200, "text/html", "<title>let in</title>", {}};
    return LoopbackHttpServer::Response{401, "text/html", "<title>refused</title>",
                                        {{"WWW-Authenticate", "Basic realm=\"staff\""}}};
  });
  handler_ = new StandardClientHandler(&sink_, true, "x");

  // Nothing configured: the challenge is not answered.
  unsetenv("ORVIK_SERVER_USERNAME");
  CefRefPtr<CefBrowser> refused = CreateBrowser(handler_, server_.Url("/secret"), sink_);
  EXPECT_TRUE(sink_.WaitFor("loading 0"));
  EXPECT_FALSE(sink_.Has("title let in"));
  CloseBrowser(refused, sink_);

  // Configured for another host: still not answered.
  setenv("ORVIK_SERVER_AUTH_HOST", "intranet.example", 1);
  setenv("ORVIK_SERVER_USERNAME", "ann", 1);
  setenv("ORVIK_SERVER_PASSWORD", "s3cret", 1);
  // Each attempt has a sink and a handler of its own. A sink keeps its events, so the "loading 0"
  // of the attempt before would end the wait too early.
  RecordingSink other_sink;
  CefRefPtr<StandardClientHandler> other = new StandardClientHandler(&other_sink, true, "x");
  CefRefPtr<CefBrowser> wrong_host = CreateBrowser(other, server_.Url("/secret"), other_sink);
  EXPECT_TRUE(other_sink.WaitFor("loading 0"));
  EXPECT_FALSE(other_sink.Has("title let in"));
  CloseBrowser(wrong_host, other_sink);

  // The name and password from the step before stay in force; the host alone changes, and now it
  // matches the local server.
  setenv("ORVIK_SERVER_AUTH_HOST", "127.0.0.1", 1);
  RecordingSink good_sink;
  CefRefPtr<StandardClientHandler> good = new StandardClientHandler(&good_sink, true, "x");
  CefRefPtr<CefBrowser> let_in = CreateBrowser(good, server_.Url("/secret"), good_sink);
  EXPECT_TRUE(good_sink.WaitFor("title let in"));
  CloseBrowser(let_in, good_sink);

  // A proxy challenge without configured proxy credentials fails.
  class AuthAnswer : public CefAuthCallback {
   public:
    void Continue(const CefString& u, const CefString& p) override { answer = u.ToString() + ":" + p.ToString(); }
    void Cancel() override {}
    std::string answer;
    IMPLEMENT_REFCOUNTING(AuthAnswer);
  };
  // CEF asks for credentials on the IO thread, so the direct calls are made there.
  RunOn(TID_IO, [&] {
    CefRefPtr<AuthAnswer> answer = new AuthAnswer();
    // The server credentials are still set at this point, and they must not be offered to a proxy.
    EXPECT_FALSE(good->GetAuthCredentials(nullptr, "http://x", true, "proxy.example", 3128, "r", "basic", answer.get()));
    // Set between two calls on the same handler, which shows that the environment is read at each
    // challenge.
    setenv("ORVIK_PROXY_USERNAME", "p", 1);
    setenv("ORVIK_PROXY_PASSWORD", "q", 1);
    EXPECT_TRUE(good->GetAuthCredentials(nullptr, "http://x", true, "proxy.example", 3128, "r", "basic", answer.get()));
    EXPECT_EQ(answer->answer, "p:q");
  });
  // The environment belongs to the whole process, so the variables would carry over into the tests
  // that follow.
  for (const char* name : {"ORVIK_SERVER_AUTH_HOST", "ORVIK_SERVER_USERNAME", "ORVIK_SERVER_PASSWORD",
                           "ORVIK_PROXY_USERNAME", "ORVIK_PROXY_PASSWORD"})
    unsetenv(name);
}

TEST_F(ClientHandlerTest, ARendererThatDiedIsLoggedAndReloadedWhenTheWindowHasAStartAddress) {
  cef_page_testing::ScopedRecording recording;
  LogCapture capture;
  context_->logger = capture.logger();
  CefRefPtr<CefBrowser> browser = Open("<title>crash</title>", true, "https://web.invalid/");
  struct Case {
    const char* start_url;
    bool reload;
  } cases[] = {{"https://web.invalid/", true}, {"", false}, {"chrome://crash", false}, {"chrome://crash/", true}};
  for (const auto& c : cases) {
    CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, c.start_url);
    // Drops the reload of the case before, which would otherwise be found again.
    Recorded(browser);
    RunOn(TID_UI, [&] { handler->OnRenderProcessTerminated(browser, TS_PROCESS_CRASHED, 139, "crashed"); });
    // What is loaded again is the page the browser was showing, not the start address.
    EXPECT_EQ(Contains(Recorded(browser), "LoadURL " + server_.Url("/page.html")), c.reload) << c.start_url;
  }
  EXPECT_TRUE(capture.Contains(spdlog::level::err, "Render process terminated, code:139, description:crashed"));
  CloseBrowser(browser, sink_);
}

TEST_F(ClientHandlerTest, OnlySpotifyLinksMayLeaveForTheOperatingSystem) {
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, "");
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"spotify:track:123", true}, {"Spotify:track:123", false}, {"spotify:", true}, {"spotify", false},
               {"mailto:a@b.example", false}, {"ms-settings:privacy", false}, {"file:///bin/sh", false}};
  for (const auto& c : cases) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    // The prefix is compared with its colon and in lower case: a capital letter or a bare word
    // without the colon is refused, while the prefix with nothing after it is accepted.
    request->SetURL(c.url);
    // Starts as false, so a true afterwards was set by the handler.
    bool allow = false;
    handler->OnProtocolExecution(nullptr, nullptr, request, allow);
    EXPECT_EQ(allow, c.allowed) << c.url;
  }
}

TEST_F(ClientHandlerTest, ResourceRequestsPassTheEmptyResourceManager) {
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, "");
  RunOn(TID_IO, [&] {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("https://web.invalid/app.js");
    bool disable = false;
    // The handler serves as its own resource request handler, so the two calls below go to the
    // same object.
    EXPECT_EQ(handler->GetResourceRequestHandler(nullptr, nullptr, request, false, false, "", disable).get(),
              static_cast<CefResourceRequestHandler*>(handler.get()));
    EXPECT_EQ(handler->OnBeforeResourceLoad(nullptr, nullptr, request, nullptr), RV_CONTINUE);
    // Null means that no handler supplies the content, and the request goes on to the network as
    // usual.
    EXPECT_FALSE(handler->GetResourceHandler(nullptr, nullptr, request));
  });
  // The last reference goes off the IO thread; the manager still dies there.
  handler = nullptr;
  // The manager's deletion is posted to the IO thread, so this empty task behind it makes the test
  // wait until it has run.
  RunOn(TID_IO, [] {});
}

}  // namespace
