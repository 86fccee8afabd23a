// Views windows ("use-views") of a running main context: start-up, window operations, controls,
// menus, overlay controls and colours, on the Views stand-in over the Windows UI stand-in.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <windows.h>

#include <cstdlib>
#include <thread>

#include "browser/app_constants.h"
#include "browser/app_settings.h"
#include "browser/browser_process_app.h"
#include "browser/client_handler_std.h"
#include "browser/image_cache.h"
#include "browser/main_context_impl.h"
#include "browser/mini_remote_handler.h"
#include "browser/main_message_loop_standard.h"
#include "browser/root_window_manager.h"
#include "browser/tests/window_test_support.h"
#include "browser/views_colors.h"
#include "browser/views_root_window.h"
#include "include/cef_command_line.h"
#include "testing/cef_page_test_control.h"
#include "testing/loopback_http_server.h"
#include "testing/scoped_known_folders.h"
#include "testing/temp_dir.h"
#include "testing/views_testing.h"
#include "win/testing/window_testing.h"

namespace {

namespace wt = orvik::win::testing;
using client::MainContextImpl;
using client::ViewsRootWindow;
using client::ViewsTopLevelWindow;
using orvik::testing::LoopbackHttpServer;
using orvik::testing::PageLoaded;
using orvik::testing::RunUiUntil;

// Builds a raw key-down event. Return (13), Alt (18) and X (88) are sent by code alone, while the
// mnemonic tests also pass the character that the menus compare.
CefKeyEvent Key(int code, uint32_t modifiers = 0, char16_t character = 0) {
  CefKeyEvent e;
  e.type = KEYEVENT_RAWKEYDOWN;
  e.windows_key_code = code;
  e.modifiers = modifiers;
  e.character = character;
  return e;
}

// Runs each test against a main context started with "use-views". SetUp only prepares the pages;
// the test itself calls Start, since the switches differ, and then Open for each window it needs.
// The Views colours and the global command line belong to the process, so TearDown puts both back.
class ViewsWindowTest : public orvik::testing::WindowTestBase {
 protected:
  void SetUp() override {
    // The colours are worked out once and then kept, so a scheme left by an earlier test would
    // hide this test's background switch.
    client::ViewsColors::ResetForTesting();
    PreparePages("views app");
  }
  // Starts the main context with "use-views" and the given switches (also the global command line).
  void Start(const std::string& switches = "") {
    const std::string line_text = "orvik-hybrid.exe --use-views " + switches;
    cef_views_testing::SetGlobalCommandLine(line_text);
    StartContext(line_text);
  }
  void TearDown() override {
    // The wait for the Views windows is handed to StopContext because they go away through UI
    // tasks, which need a running loop.
    StopContext([] { RunUiUntil([] { return cef_views_testing::LiveWindows().empty(); }); });
    cef_views_testing::SetGlobalCommandLine("orvik-hybrid.exe");
    client::ViewsColors::ResetForTesting();
  }

  // Creates a window through the manager and runs UI tasks until its page has loaded and its
  // top-level window exists. Returns null if the wait fails or the window is not a Views one, so
  // callers assert on the result before using it.
  CefRefPtr<ViewsRootWindow> Open(std::unique_ptr<client::WindowLaunchConfig> config =
                                      std::make_unique<client::WindowLaunchConfig>()) {
    CefRefPtr<client::RootWindow> window = manager_->CreateRootWindow(std::move(config));
    // Gives null if the context created the native kind of window, that is, if "use-views" did not
    // take effect.
    auto* views = dynamic_cast<ViewsRootWindow*>(window.get());
    if (!views) return nullptr;
    if (!RunUiUntil([&] { return PageLoaded(views->GetBrowser()) && views->top_level_window(); }))
      return nullptr;
    return views;
  }
  // Needs a live top-level window. That pointer is null once the window has closed, so tests fetch
  // the window or its handle before closing.
  static CefRefPtr<CefWindow> WindowOf(ViewsRootWindow* root) { return root->top_level_window()->window(); }

};

TEST_F(ViewsWindowTest, StartUpShowsThePageInAViewsWindowAndClosingEndsEverything) {
  Start();
  int closed = 0;
  auto config = std::make_unique<client::WindowLaunchConfig>();
  // The callback holds a reference to the local counter, so the window must have closed before
  // this test returns.
  config->on_closed = [&] { ++closed; };
  auto root = Open(std::move(config));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetKind(), orvik::GetInternalPageKind(root->GetLaunchConfig().url));
  CefRefPtr<CefWindow> window = WindowOf(root.get());
  ASSERT_TRUE(window);
  // Kept as a plain handle so that IsWindow can still be asked about it after the Views window has
  // gone.
  HWND hwnd = window->GetWindowHandle();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  // The root window's handle is the browser's own window, a child filling the Views window.
  HWND page = root->GetWindowHandle();
  ASSERT_TRUE(page);
  EXPECT_EQ(GetParent(page), hwnd);
  RECT client_rect, page_rect;
  GetClientRect(hwnd, &client_rect);
  GetClientRect(page, &page_rect);
  EXPECT_EQ(page_rect.right, client_rect.right);
  EXPECT_EQ(page_rect.bottom, client_rect.bottom);
  // A framed bare window: 800 x 600, centred; the page title becomes the window title.
  EXPECT_EQ(window->GetSize().width, 800);
  EXPECT_EQ(window->GetSize().height, 600);
  // The title arrives from the page through UI tasks and may come after loading has ended, hence a
  // wait rather than a direct check.
  EXPECT_TRUE(RunUiUntil([&] { return window->GetTitle().ToString() == "views app"; }));
  EXPECT_EQ(root->top_level_window()->minimum_size().width, 100);
  EXPECT_TRUE(root->client_handler()->download_favicon());
  // Taking the address works only because the config is returned by reference. Equal addresses
  // mean both calls refer to the one stored object, not to copies.
  EXPECT_EQ(&root->GetLaunchConfig(), &root->GetLaunchConfig());
  // Optional: a picture is saved only when the variable names a directory.
  if (const char* pictures = std::getenv("ORVIK_TEST_PICTURES")) {
    EXPECT_TRUE(wt::SaveWindowPicture(hwnd, std::string(pictures) + "/views_main.png"));
  }

  root->CloseWindow(false);
  // The manager's list and the Views windows are emptied by separate steps, so each gets its own
  // wait before the handle is checked.
  EXPECT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  EXPECT_TRUE(RunUiUntil([] { return cef_views_testing::LiveWindows().empty(); }));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(closed, 1);
  // The test still holds the root window, yet the root window must already have let go of its
  // browser.
  EXPECT_FALSE(root->GetBrowser());
}

// Counts what a root window reports to its owner.
class CountingOwner : public client::RootWindowOwner {
 public:
  // Only destruction is counted. Null and empty answers are enough for the rest, since the test
  // using this owner never opens a browser.
  CefRefPtr<CefRequestContext> GetRequestContextFor(client::RootWindow*) override { return nullptr; }
  CefRefPtr<client::ImageCache> GetImageCache() override { return nullptr; }
  void OnExitRequested(client::RootWindow*) override {}
  void OnWindowDestroyed(client::RootWindow*) override { ++destroyed; }
  void OnWindowActivated(client::RootWindow*) override {}
  void OnWindowBrowserCreated(client::RootWindow*, CefRefPtr<CefBrowser>) override {}
  void OnWindowBrowserClosed(client::RootWindow*, CefRefPtr<CefBrowser>) override {}
  int destroyed = 0;
};

// Destruction needs two events, the browser closing and the top-level window going, and these may
// come in either order. With the browser first, the window event completes the pair and the count
// is 1 after the marker; with the window first, it stays 0 until the browser event.
TEST_F(ViewsWindowTest, OwnerHearsOfTheDestructionOnceAfterBrowserAndWindowWhicheverIsLast) {
  Start();
  for (bool browser_first : {true, false}) {
    // Declared before the root window, so the owner and the counter outlive the object that
    // reports to them.
    CountingOwner owner;
    int closed = 0;
    // The argument true asks for the Views kind, which is what makes the static_cast below valid.
    CefRefPtr<client::RootWindow> window = client::RootWindow::CreateInstance(true);
    auto* views = static_cast<ViewsRootWindow*>(window.get());
    CefPopupFeatures features{};
    CefWindowInfo info;
    CefRefPtr<CefClient> popup_client;
    CefBrowserSettings settings;
    CefRefPtr<CefDictionaryValue> extra;
    window->CreateAsPopup(&owner, false, features, info, popup_client, settings, extra);
    // A popup is created without a launch config from the caller, so the callback is put into the
    // stored one through the returned reference.
    const_cast<client::WindowLaunchConfig&>(window->GetLaunchConfig()).on_closed = [&] { ++closed; };
    if (browser_first) views->OnBrowserClosed(nullptr);
    views->OnTopLevelWindowDestroyed(nullptr);
    // The destruction is posted to the main thread: run everything posted before a marker.
    bool marker = false;
    client::MainMessageLoop::Get()->PostCallback(base::OnceClosure([&] { marker = true; }));
    ASSERT_TRUE(RunUiUntil([&] { return marker; }));
    EXPECT_EQ(owner.destroyed, browser_first ? 1 : 0) << browser_first;
    // No UI tasks are run after this call, so the report to the owner must have been made by the
    // time it returns.
    if (!browser_first) views->OnBrowserClosed(nullptr);
    EXPECT_EQ(owner.destroyed, 1) << browser_first;
    EXPECT_EQ(closed, 1) << browser_first;
    // The handler no longer reports here.
    EXPECT_FALSE(views->client_handler());
  }
}

// The first cycle sets the baseline, so objects kept after first use don't count as leaks. The
// second cycle, with other controls, and the third must come back to exactly the same numbers.
TEST_F(ViewsWindowTest, OpenCloseCyclesLeaveNoWindowsOrDrawingObjects) {
  Start("--hide-frame --background-color=green");
  size_t windows = 0, gdi = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    auto config = std::make_unique<client::WindowLaunchConfig>();
    config->handler_flag = cycle == 1;  // toolbar and menu bar; otherwise overlay controls
    auto root = Open(std::move(config));
    ASSERT_TRUE(root) << cycle;
    HWND hwnd = WindowOf(root.get())->GetWindowHandle();
    // Forces a paint now, so that drawing objects have been made before the window closes.
    UpdateWindow(hwnd);
    // A call queued for the UI thread when the window goes is dropped.
    std::thread([&] { root->SetTitleText("late"); }).join();
    root->CloseWindow(true);
    ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; })) << cycle;
    ASSERT_TRUE(RunUiUntil([] { return cef_views_testing::LiveWindows().empty(); })) << cycle;
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(root->top_level_window());
    if (cycle == 0) {
      windows = wt::LiveWindowCount();
      gdi = wt::LiveGdiObjects();
    } else {
      EXPECT_EQ(wt::LiveWindowCount(), windows) << cycle;
      EXPECT_EQ(wt::LiveGdiObjects(), gdi) << cycle;
    }
  }
}

TEST_F(ViewsWindowTest, UnsupportedOperationsThrowAndChangeNothing) {
  Start();
  auto root = Open();
  ASSERT_TRUE(root);
  // Taken before either call, so that one comparison at the end covers both.
  const CefSize before = WindowOf(root.get())->GetSize();
  // Written out instead of using EXPECT_THROW because the message is checked too. FAIL also leaves
  // the test if the call returns normally.
  try {
    root->AdjustHeight(20);
    FAIL() << "AdjustHeight returned";
  } catch (const orvik::NotImplementedException& e) {
    EXPECT_STREQ(e.what(), "Not implemented.");
  }
  EXPECT_THROW(root->SetTitlebarFlag(1), orvik::NotImplementedException);
  EXPECT_EQ(WindowOf(root.get())->GetSize(), before);
}

TEST_F(ViewsWindowTest, APageAskingForAHeightChangeOfItsViewsWindowIsIgnored) {
  Start();
  auto root = Open();
  ASSERT_TRUE(root);
  std::shared_ptr<orvik::MiniRemoteHandler> remote = context_->GetMiniRemoteHandler();
  ASSERT_TRUE(remote);
  // The message goes to the browser's own client below, the same entry point a real renderer
  // message would reach.
  CefRefPtr<CefBrowser> browser = root->GetBrowser();
  // The window stands in for the mini remote's; the request comes as the page's renderer sends it.
  remote->OnRemoteOpened(browser->GetIdentifier());
  const CefSize before = WindowOf(root.get())->GetSize();
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("adjustHeight");
  // Argument 0 carries the height change, the same 20 that makes a direct AdjustHeight call throw
  // on a Views window.
  message->GetArgumentList()->SetInt(0, 20);
  // The exception from AdjustHeight must not escape through this callback, whose caller does not
  // expect one. The unchanged size then shows that the request had no effect.
  EXPECT_NO_THROW(browser->GetHost()->GetClient()->OnProcessMessageReceived(browser, browser->GetMainFrame(),
                                                                            PID_RENDERER, message));
  EXPECT_EQ(WindowOf(root.get())->GetSize(), before);
  // Undoes OnRemoteOpened, so the handler no longer refers to this browser when the fixture closes
  // the window.
  remote->OnRemoteClosed();
}

TEST_F(ViewsWindowTest, WorkerThreadCallsArePostedToTheUiThread) {
  Start();
  auto root = Open();
  ASSERT_TRUE(root);
  CefRefPtr<CefWindow> window = WindowOf(root.get());
  // Lets the page's own title arrive first; if it came late, it could overwrite the one set by the
  // worker.
  RunUiUntil([&] { return window->GetTitle().ToString() == "views app"; });
  // The UI thread is blocked in join and runs no tasks meanwhile, so the check inside the worker
  // can't race with the posted call.
  std::thread([&] {
    root->SetTitleText("from worker");
    EXPECT_NE(window->GetTitle().ToString(), "from worker");
  }).join();
  EXPECT_TRUE(RunUiUntil([&] { return window->GetTitle().ToString() == "from worker"; }));

  // Mode 1 shows and then minimizes; SetMinimumSize grows only the smaller dimension.
  root->HideWindow();
  EXPECT_FALSE(IsWindowVisible(window->GetWindowHandle()));
  root->ShowInMode(1);
  EXPECT_TRUE(IsWindowVisible(window->GetWindowHandle()));
  EXPECT_TRUE(window->IsMinimized());
  root->ShowInMode(0);
  root->SetWindowBounds(10, 20, 640, 200);
  // The width 640 already exceeds 500 and stays, the height 200 grows to 300, and the position 10,
  // 20 is kept.
  root->SetMinimumSize(500, 300);
  EXPECT_EQ(window->GetBounds(), CefRect(10, 20, 640, 300));
}

TEST_F(ViewsWindowTest, FirstAutoResizeCentresAHiddenWindowUnderItsRectangle) {
  Start();
  auto config = std::make_unique<client::WindowLaunchConfig>();
  config->use_alt_bounds = true;
  config->alt_bounds = CefRect(300, 200, 100, 40);
  auto root = Open(std::move(config));
  ASSERT_TRUE(root);
  CefRefPtr<CefWindow> window = WindowOf(root.get());
  // With an alternative rectangle the window stays hidden until the page reports its size, since
  // its position depends on that size.
  EXPECT_FALSE(IsWindowVisible(window->GetWindowHandle()));
  root->OnAutoResize(CefSize(200, 150));
  EXPECT_TRUE(IsWindowVisible(window->GetWindowHandle()));
  // Centred under the rectangle: x = 300 + (100 - 200) / 2 = 250, and y = 200 + 40 = 240, its
  // lower edge.
  EXPECT_EQ(window->GetPosition(), CefPoint(250, 240));
  EXPECT_EQ(window->GetClientAreaBoundsInScreen().width, 200);
  EXPECT_EQ(window->GetClientAreaBoundsInScreen().height, 150);
  // Later resizes change only the size. Centring again for a width of 300 would have moved x to
  // 200.
  root->OnAutoResize(CefSize(300, 100));
  EXPECT_EQ(window->GetPosition(), CefPoint(250, 240));
  EXPECT_EQ(window->GetClientAreaBoundsInScreen().width, 300);

  // Without a usable alternative rectangle the bounds are used and nothing moves on resize.
  auto plain = std::make_unique<client::WindowLaunchConfig>();
  plain->use_alt_bounds = true;
  // A width of 0 makes the rectangle unusable even though the flag is set.
  plain->alt_bounds = CefRect(300, 200, 0, 40);
  plain->bounds = CefRect(40, 50, 500, 400);
  auto second = Open(std::move(plain));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetInitialBounds(), CefRect(40, 50, 500, 400));
  second->OnAutoResize(CefSize(200, 150));
  EXPECT_EQ(WindowOf(second.get())->GetPosition(), CefPoint(40, 50));
}

TEST_F(ViewsWindowTest, LoadingStartShowsTheWindowIconAndPopupsFindTheirOwner) {
  Start();
  auto root = Open();
  ASSERT_TRUE(root);
  // Start-up has already put the icon into the manager's cache under this name.
  CefRefPtr<CefImage> icon = manager_->GetImageCache()->GetCachedImage("window_icon");
  ASSERT_TRUE(icon);
  CefRefPtr<CefWindow> window = WindowOf(root.get());
  // Cleared first, so an icon found afterwards must have been set by the loading notification.
  window->SetWindowIcon(nullptr);
  root->OnLoadingStateChange(true, false, false);
  ASSERT_TRUE(window->GetWindowIcon());
  EXPECT_TRUE(window->GetWindowIcon()->IsSame(icon));

  // A popup root window hands out its own handler; only width was given.
  CefRefPtr<client::RootWindow> popup = client::RootWindow::CreateInstance(true);
  CefPopupFeatures features{};
  features.width = 320;
  // Only the width is marked as set; position and height then count as 0, which gives the bounds
  // 0, 0, 320, 0 checked below.
  features.widthSet = 1;
  CefWindowInfo info;
  CefRefPtr<CefClient> popup_client;
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extra;
  // Replaces the empty popup_client with the popup's own handler. GetOwnerForPopup later goes the
  // other way, from that client back to the root window.
  popup->CreateAsPopupOfKind(manager_, orvik::WindowKindExternal, false, false, features, info, popup_client,
                             settings, extra);
  auto* popup_views = static_cast<ViewsRootWindow*>(popup.get());
  EXPECT_EQ(popup_views->GetInitialBounds(), CefRect(0, 0, 320, 0));
  EXPECT_EQ(popup->GetKind(), orvik::WindowKindExternal);
  ASSERT_TRUE(popup_client);
  EXPECT_EQ(root->GetOwnerForPopup(popup_client), popup_views);
  EXPECT_EQ(popup_views->GetImageCache(), manager_->GetImageCache());

  // A client that is not the standard handler, so there is no route from it to a root window.
  class OtherClient : public CefClient {
    IMPLEMENT_REFCOUNTING(OtherClient);
  };
  EXPECT_EQ(root->GetOwnerForPopup(new OtherClient), nullptr);
  // A handler that reports to no Views root window (none, or a detached one) gives no owner.
  EXPECT_EQ(root->GetOwnerForPopup(new client::StandardClientHandler(nullptr, false, "")), nullptr);
  CefRefPtr<client::StandardClientHandler> detached = client::StandardClientHandler::FromBrowser(popup_client);
  // The same client gave an owner a few lines above; after detaching, the lookup must return null
  // rather than a stale pointer.
  detached->DetachDelegate();
  EXPECT_EQ(root->GetOwnerForPopup(popup_client), nullptr);
}

TEST_F(ViewsWindowTest, PopupBrowserViewsOpenInTheirOwnersViewsWindow) {
  Start();
  auto root = Open();
  ASSERT_TRUE(root);
  CefRefPtr<client::RootWindow> popup = client::RootWindow::CreateInstance(true);
  CefPopupFeatures features{};
  CefWindowInfo info;
  CefRefPtr<CefClient> popup_client;
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extra;
  // Prepares the popup's root window and its client but opens nothing; the window appears only
  // once a browser view is opened with that client.
  popup->CreateAsPopupOfKind(manager_, orvik::WindowKindExternal, false, false, features, info, popup_client,
                             settings, extra);
  auto* popup_views = static_cast<ViewsRootWindow*>(popup.get());
  // Opened from the first window's browser view. The client leads to the prepared root window,
  // which must then get a top-level window of its own.
  root->top_level_window()->browser_view()->OpenPopup(popup_client, server_.Url("/app.html"), false);
  // Checked without a wait, so the top-level window has to exist when OpenPopup returns. The
  // browser follows later and is waited for.
  ASSERT_TRUE(popup_views->top_level_window());
  ASSERT_TRUE(RunUiUntil([&] { return popup->GetBrowser() != nullptr; }));
  EXPECT_TRUE(IsWindowVisible(WindowOf(popup_views)->GetWindowHandle()));
  popup->CloseWindow(true);
  EXPECT_TRUE(RunUiUntil([&] { return !popup_views->top_level_window() && !popup->GetBrowser(); }));
}

TEST_F(ViewsWindowTest, WindowOpenInAPageOpensAViewsPopupThatClosesCleanly) {
  Start();
  auto root = Open();
  ASSERT_TRUE(root);
  CefRefPtr<CefFrame> frame = root->GetBrowser()->GetMainFrame();
  // Runs window.open as the page's own script, so the popup takes the whole route from page to
  // manager instead of being built by the test.
  frame->ExecuteJavaScript(std::string("window.open('") + orvik::kBroadcastWindowUrl + "')", frame->GetURL(), 0);
  CefRefPtr<client::RootWindow> popup;
  ASSERT_TRUE(RunUiUntil([&] {
    // The popup appears some time after the script runs, so each round looks it up again by kind
    // and also waits for its browser.
    popup = manager_->FindWindowByKind(orvik::WindowKindBroadcast);
    return popup && popup.get() != root.get() && popup->GetBrowser();
  }));
  auto* popup_views = dynamic_cast<ViewsRootWindow*>(popup.get());
  ASSERT_TRUE(popup_views);
  ASSERT_TRUE(popup_views->top_level_window());
  // A popup of the page's browser, never taken for the main window's.
  EXPECT_TRUE(popup->GetBrowser()->IsPopup());
  EXPECT_EQ(popup->GetBrowser()->GetHost()->GetOpenerIdentifier(), root->GetBrowser()->GetIdentifier());
  EXPECT_EQ(manager_->GetMainWindowBrowser()->GetIdentifier(), root->GetBrowser()->GetIdentifier());
  // On the web engine it shares its opener's web process.
  EXPECT_EQ(cef_page_testing::WebProcessId(popup->GetBrowser()), cef_page_testing::WebProcessId(root->GetBrowser()));
  EXPECT_EQ(popup_views->GetImageCache(), manager_->GetImageCache());
  EXPECT_TRUE(IsWindowVisible(WindowOf(popup_views)->GetWindowHandle()));
  // The opener is in this count too, so the wait is for one window fewer, not for none.
  const size_t before = manager_->WindowCount();
  popup->CloseWindow(false);
  EXPECT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == before - 1; }));
  // Closing the popup must leave its opener's window in place.
  EXPECT_TRUE(root->top_level_window());
}

TEST_F(ViewsWindowTest, ToolbarTypeFollowsTheSwitchesExactly) {
  // The value is matched with its case: "Location" is not recognised and falls back to the
  // default, which is normal for a framed window and location for a frameless one. Without the
  // Chrome runtime the result is none, even for a valid value.
  const struct {
    const char* switches;
    cef_chrome_toolbar_type_t type;
  } cases[] = {
      {"", CEF_CTT_NORMAL},
      {"--show-chrome-toolbar=none", CEF_CTT_NONE},
      {"--show-chrome-toolbar=location", CEF_CTT_LOCATION},
      {"--show-chrome-toolbar=Location", CEF_CTT_NORMAL},
      {"--show-chrome-toolbar=Location --hide-frame", CEF_CTT_LOCATION},
      {"--disable-chrome-runtime --show-chrome-toolbar=location", CEF_CTT_NONE},
  };
  for (const auto& c : cases) {
    // The switches are read at start-up, so each row needs a context of its own and the loop has
    // to take it down itself.
    Start(c.switches);
    auto root = Open();
    ASSERT_TRUE(root) << c.switches;
    EXPECT_EQ(root->top_level_window()->GetChromeToolbarType(nullptr), c.type) << c.switches;
    // Released while the UI thread still runs tasks: the window is deleted there.
    root = nullptr;
    // Same order as a normal end: close the windows, wait for them, then shut the context down.
    // The pointer is emptied so the next Start begins afresh; after the last row TearDown finds no
    // context.
    manager_->CloseAllWindows(true);
    ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
    RunUiUntil([] { return cef_views_testing::LiveWindows().empty(); });
    context_->Shutdown();
    context_.reset();
  }
}

TEST_F(ViewsWindowTest, FramelessWindowsTakeADefaultSizeAndTheirPosition) {
  // An empty size becomes 800 x 600 in either position. The position 0, 0 without a size means
  // centred, while 50, 60 is kept with or without a size.
  const struct {
    CefRect bounds;
    CefSize size;
    bool centred;
    CefPoint at;
  } cases[] = {
      {CefRect(0, 0, 0, 0), CefSize(800, 600), true, CefPoint()},
      {CefRect(50, 60, 0, 0), CefSize(800, 600), false, CefPoint(50, 60)},
      {CefRect(50, 60, 300, 200), CefSize(300, 200), false, CefPoint(50, 60)},
  };
  Start("--hide-frame --hide-overlays");
  for (const auto& c : cases) {
    auto config = std::make_unique<client::WindowLaunchConfig>();
    config->bounds = c.bounds;
    auto root = Open(std::move(config));
    ASSERT_TRUE(root);
    CefRefPtr<CefWindow> window = WindowOf(root.get());
    EXPECT_TRUE(window->IsFrameless());
    EXPECT_EQ(window->GetSize(), c.size);
    if (c.centred) {
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      GetMonitorInfoW(MonitorFromWindow(window->GetWindowHandle(), MONITOR_DEFAULTTOPRIMARY), &info);
      // Centred in the work area, which excludes the taskbar: one running from 0 to 1920 would
      // give x = (1920 - 800) / 2 = 560.
      EXPECT_EQ(window->GetPosition().x, info.rcWork.left + (info.rcWork.right - info.rcWork.left - 800) / 2);
    } else {
      EXPECT_EQ(window->GetPosition(), c.at);
    }
    // No overlays with "hide-overlays".
    EXPECT_FALSE(root->top_level_window()->overlay_controls());
    root->CloseWindow(true);
    // The context is shared by the rows, so each window must be gone before the next one opens.
    ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  }
}

TEST_F(ViewsWindowTest, OverlayControlsFollowTheWindowSizeAndAct) {
  Start("--hide-frame");
  auto root = Open();
  ASSERT_TRUE(root);
  auto top = root->top_level_window();
  CefRefPtr<CefWindow> window = top->window();
  auto overlays = top->overlay_controls();
  ASSERT_TRUE(overlays);
  CefRefPtr<CefPanel> panel = overlays->panel();
  ASSERT_EQ(panel->GetChildViewCount(), 3u);
  // Reads the text afresh at each call, since the middle button's label changes with the window's
  // state.
  auto label = [&](int i) { return panel->GetChildViewAt(i)->AsButton()->AsLabelButton()->GetText().ToString(); };
  // Child order is minimize, maximize, close; the clicks further down address the buttons by these
  // positions.
  EXPECT_EQ(label(0) + label(1) + label(2), "-oX");
  EXPECT_TRUE(overlays->panel_controller()->IsVisible());
  // Docked top-right and top-left (menu button inset by 4).
  const CefRect p = overlays->panel_controller()->GetBounds();
  // The panel's right edge meets the window's right edge, whatever width the three buttons take.
  EXPECT_EQ(p.x + p.width, window->GetSize().width);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(overlays->menu_controller()->GetBounds().x, 4);
  EXPECT_EQ(overlays->menu_controller()->GetBounds().y, 4);

  // The location bar needs a window at least 400 wide, so 399 hides it and 400 shows it.
  window->SetSize(CefSize(399, 300));
  EXPECT_FALSE(overlays->location_controller()->IsVisible());
  window->SetSize(CefSize(400, 300));
  EXPECT_TRUE(overlays->location_controller()->IsVisible());
  const CefRect location = overlays->location_controller()->GetBounds();
  // At a width of 400 the bar runs from 100 to 300, leaving 100 free on either side.
  EXPECT_EQ(location.x, 100);
  EXPECT_EQ(location.y, 4);
  EXPECT_EQ(location.width, 200);

  // Draggable regions exclude the visible overlays.
  root->OnDraggableRegionsChanged({CefDraggableRegion(CefRect(0, 0, 400, 30), true)});
  auto regions = window->GetDraggableRegions();
  // The page's one region comes first, followed by a non-draggable one for each of the three
  // visible overlays. Without those, a press on a button would drag the window.
  ASSERT_EQ(regions.size(), 4u);
  EXPECT_TRUE(regions[0].draggable);
  EXPECT_FALSE(regions[1].draggable);
  EXPECT_EQ(regions[1].bounds, overlays->panel_controller()->GetBounds());

  // Maximizing from outside changes the label at the next layout; the button restores.
  window->Maximize();
  EXPECT_EQ(label(1), "O");
  // The middle button acts on the current state, so on a maximized window it restores and its
  // label goes back to the small letter.
  panel->GetChildViewAt(1)->AsButton()->Click();
  EXPECT_FALSE(window->IsMaximized());
  EXPECT_EQ(label(1), "o");
  panel->GetChildViewAt(0)->AsButton()->Click();
  EXPECT_TRUE(window->IsMinimized());
  // The window vanishes under the pointer, so the button must be set back to normal, or it could
  // still look hovered or pressed when the window returns.
  EXPECT_EQ(panel->GetChildViewAt(0)->AsButton()->GetState(), CEF_BUTTON_STATE_NORMAL);
  window->Restore();

  // The menu button opens the button menu; the close button closes the window.
  overlays->menu_controller()->GetContentsView()->AsButton()->Click();
  ASSERT_TRUE(window->GetShownMenu());
  EXPECT_EQ(window->GetShownMenu().get(), top->button_menu_model().get());
  window->CancelMenu();
  panel->GetChildViewAt(2)->AsButton()->Click();
  EXPECT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
}

TEST_F(ViewsWindowTest, WindowWithControlsHasToolbarMenusAndKeyboard) {
  Start("--disable-chrome-runtime --background-color=green");
  auto config = std::make_unique<client::WindowLaunchConfig>();
  // This flag asks for the toolbar and menu bar in place of overlay controls.
  config->handler_flag = true;
  auto root = Open(std::move(config));
  ASSERT_TRUE(root);
  auto top = root->top_level_window();
  CefRefPtr<CefWindow> window = top->window();
  ASSERT_TRUE(top->toolbar());
  ASSERT_TRUE(top->menu_bar());
  // Menu bar on top, toolbar, then the page.
  EXPECT_TRUE(window->GetChildViewAt(0)->IsSame(top->menu_bar()->GetPanel()));
  EXPECT_TRUE(window->GetChildViewAt(1)->IsSame(top->toolbar()));
  EXPECT_EQ(window->GetChildViewAt(2)->GetID(), ViewsTopLevelWindow::kBrowserViewId);
  CefRefPtr<CefView> back = window->GetViewForID(ViewsTopLevelWindow::kBackId);
  ASSERT_TRUE(back);
  // The minimum is built from the controls' laid-out sizes: four buttons as wide as Back, the menu
  // button and 100 more across; the toolbar, the menu bar and 100 more down.
  EXPECT_EQ(top->minimum_size().width,
            4 * back->GetBounds().width + top->menu_button()->GetBounds().width + 100);
  EXPECT_EQ(top->minimum_size().height, top->toolbar()->GetBounds().height + 100 +
                                            top->menu_bar()->GetPanel()->GetBounds().height);
  // Loaded: Back stays disabled, Reload is enabled, and so is the location bar.
  EXPECT_TRUE(RunUiUntil([&] { return window->GetViewForID(ViewsTopLevelWindow::kReloadId)->IsEnabled(); }));
  EXPECT_FALSE(back->IsEnabled());
  EXPECT_TRUE(top->location_bar()->IsEnabled());
  EXPECT_TRUE(RunUiUntil([&] {
    return top->location_bar()->AsTextfield()->GetText().ToString() == server_.Url("/app.html");
  }));

  // The toolbar's panel takes the background colour; a picture shows it.
  auto picture = wt::CaptureWindow(window->GetWindowHandle());
  const CefRect toolbar = top->toolbar()->GetBounds();
  const CefRect client_area = window->GetClientAreaBoundsInScreen();
  const CefRect frame = window->GetBounds();
  // The picture includes the window frame while child bounds start at the client area, so this
  // offset is added to the sample point.
  const int ox = client_area.x - frame.x, oy = client_area.y - frame.y;
  const CefRect location = top->location_bar()->GetBounds();
  EXPECT_EQ(picture.Rgb(ox + location.x + location.width / 2, oy + toolbar.y + toolbar.height / 2), 0x00FF00u);

  // Return in an emptied location field loads nothing but is used.
  top->location_bar()->AsTextfield()->SetText("");
  // True means the key was used up, so it goes no further even though there is no address to load.
  EXPECT_TRUE(top->location_bar()->AsTextfield()->SendKeyEvent(Key(13)));
  EXPECT_FALSE(root->GetBrowser()->IsLoading());

  // Alt gives the menus focus; "f" opens the File menu; Alt again takes focus away.
  EXPECT_TRUE(window->SendKeyEvent(Key(18)));
  CefRefPtr<CefView> file = window->GetViewForID(ViewsTopLevelWindow::kFirstMenuId);
  EXPECT_TRUE(file->HasFocus());
  // With Control held the key is not a mnemonic. False leaves it for others to handle, and the
  // menu stays shut.
  EXPECT_FALSE(window->SendKeyEvent(Key('F', EVENTFLAG_CONTROL_DOWN, u'f')));
  EXPECT_TRUE(window->SendKeyEvent(Key('F', 0, u'f')));
  ASSERT_TRUE(window->GetShownMenu());
  EXPECT_EQ(window->GetShownMenu()->GetLabelAt(0).ToString(), "E&xit");
  window->CancelMenu();
  EXPECT_TRUE(window->SendKeyEvent(Key(18)));
  // The second Alt also makes the button unfocusable again, so it is not left as a stop for
  // keyboard focus.
  EXPECT_FALSE(file->IsFocusable());

  // A test item does nothing; Alt+X asks to close everything.
  top->ExecuteCommand(top->button_menu_model(), 32709, EVENTFLAG_NONE);
  EXPECT_EQ(manager_->WindowCount(), 1u);
  // The window's accelerator takes this key by its code and modifier; no character is sent.
  EXPECT_TRUE(window->SendKeyEvent(Key(88, EVENTFLAG_ALT_DOWN)));
  EXPECT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
}

TEST_F(ViewsWindowTest, FullscreenStartHidesTheToolbarUntilItEnds) {
  // The state comes from a switch, so the window must hide its toolbar while it is being created,
  // not only on a later change.
  Start("--initial-show-state=fullscreen");
  auto config = std::make_unique<client::WindowLaunchConfig>();
  config->handler_flag = true;
  auto root = Open(std::move(config));
  ASSERT_TRUE(root);
  auto top = root->top_level_window();
  EXPECT_TRUE(top->window()->IsFullscreen());
  EXPECT_FALSE(top->toolbar()->IsVisible());
  // Visibility changes within the call; no UI tasks run before the check.
  top->window()->SetFullscreen(false);
  EXPECT_TRUE(top->toolbar()->IsVisible());
}

// A window that holds only a menu bar.
class MenuBarWindow : public CefWindowDelegate, public client::MenuBarViewOwner {
 public:
  // Runs while the top-level window is being created. The bounds give the menu buttons a place on
  // screen, which the mouse part of the test needs.
  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    window->AddChildView(bar->GetPanel());
    window->SetBounds(CefRect(0, 0, 600, 200));
    window->Show();
  }
  // Records the ids, so the test can see that a command chosen in a menu travels through the bar
  // to its owner.
  void OnMenuBarCommand(CefRefPtr<CefMenuModel>, int command_id, cef_event_flags_t) override {
    commands.push_back(command_id);
  }
  // The second argument is the id of the first menu; later menus count up from it.
  CefRefPtr<client::MenuBarView> bar = new client::MenuBarView(this, 9);
  std::vector<int> commands;
  IMPLEMENT_REFCOUNTING(MenuBarWindow);
};

TEST_F(ViewsWindowTest, MenuBarMnemonicsAndTravel) {
  Start();
  CefRefPtr<MenuBarWindow> delegate = new MenuBarWindow;
  auto& bar = delegate->bar;
  // In the order added, the menus get ids 9 to 13. "End&" has nothing after its ampersand and so
  // no mnemonic, which is why a search for e finds nothing.
  const struct {
    const char* label;
    char16_t mnemonic;
  } labels[] = {{"&File", u'f'}, {"A&&B", u'b'}, {"End&", 0}, {"&Fake", u'f'}, {"&Tests", u't'}};
  std::vector<int> ids;
  for (const auto& l : labels) {
    int id = 0;
    ASSERT_TRUE(bar->AddMenu(l.label, &id));
    ids.push_back(id);
  }
  EXPECT_EQ(ids.front(), 9);
  EXPECT_EQ(bar->MenuIdForMnemonic(u'f'), 9);  // the first menu keeps a shared mnemonic
  EXPECT_EQ(bar->MenuIdForMnemonic(u'b'), 10);  // the search resumes at the second ampersand
  EXPECT_EQ(bar->MenuIdForMnemonic(u'e'), -1);
  EXPECT_EQ(bar->MenuIdForMnemonic(u't'), 13);
  EXPECT_TRUE(bar->HasMenuId(13));
  EXPECT_FALSE(bar->HasMenuId(14));

  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate.get());
  // A key with Control is refused and opens nothing, so shortcuts don't clash with mnemonics.
  EXPECT_FALSE(bar->HandleKey(Key('T', EVENTFLAG_CONTROL_DOWN, u't')));
  EXPECT_FALSE(window->GetShownMenu());
  // The upper-case character matches the mnemonic stored as lower-case t.
  EXPECT_TRUE(bar->HandleKey(Key('T', 0, u'T')));
  EXPECT_EQ(bar->GetActiveMenuId(), 13);
  // From the last menu +1 wraps to the first, and -1 back to the last.
  bar->UnhandledCloseSubmenu(window->GetShownMenu(), false);
  EXPECT_EQ(bar->GetActiveMenuId(), 9);
  bar->UnhandledOpenSubmenu(window->GetShownMenu(), false);
  EXPECT_EQ(bar->GetActiveMenuId(), 13);
  // The mouse over another button opens its menu.
  CefRect second = window->GetViewForID(10)->GetBoundsInScreen();
  // Sent through the open menu's delegate, the route real mouse movement takes, rather than to the
  // bar directly.
  window->GetShownMenu()->GetDelegate()->MouseOutsideMenu(window->GetShownMenu(),
                                                          CefPoint(second.x + 2, second.y + 2));
  EXPECT_EQ(bar->GetActiveMenuId(), 13);  // keyboard navigation keeps the menu inside the bar
  // Closing the menu ends keyboard navigation, so the very same point now opens menu 10.
  bar->MenuClosed(window->GetShownMenu());
  bar->MouseOutsideMenu(window->GetShownMenu(), CefPoint(second.x + 2, second.y + 2));
  EXPECT_EQ(bar->GetActiveMenuId(), 10);
  window->GetShownMenu()->GetDelegate()->ExecuteCommand(window->GetShownMenu(), 77, EVENTFLAG_NONE);
  EXPECT_EQ(delegate->commands, std::vector<int>{77});
  window->Close();
  // Drops the bar's menus; the ids handed out earlier are unknown to it from here on.
  bar->Reset();
  EXPECT_FALSE(bar->HasMenuId(9));
}

TEST_F(ViewsWindowTest, ColoursComeFromTheBackgroundOnce) {
  // The foreground inverts each channel, 0x20 to 0xDF, and keeps alpha. The accent moves each
  // channel by 75, up below 127 and down from there: in 0x7E7F00, 126 becomes 201 (0xC9), 127
  // becomes 52 (0x34) and 0 becomes 75 (0x4B).
  const struct {
    cef_color_t background;
    cef_color_t foreground;
    cef_color_t accent;
  } cases[] = {
      {0xFF202020, 0xFFDFDFDF, 0xFF6B6B6B},
      {0xFFF0F0F0, 0xFF0F0F0F, 0xFFA5A5A5},
      {0xFF7E7F00, 0xFF8180FF, 0xFFC9344B},
  };
  for (const auto& c : cases) {
    auto s = client::ViewsColors::FromBackground(c.background);
    EXPECT_EQ(s.foreground, c.foreground) << std::hex << c.background;
    EXPECT_EQ(s.accent, c.accent) << std::hex << c.background;
  }
  // Without a background colour nothing is styled.
  Start();
  // False means there is no scheme, and StyleMenu must then leave the menu as it is.
  EXPECT_FALSE(client::ViewsColors::Ensure());
  CefRefPtr<CefMenuModel> menu = CefMenuModel::CreateMenuModel(nullptr);
  menu->AddSubMenu(1, "sub");
  client::ViewsColors::StyleMenu(menu);
  cef_color_t color = 0;
  // Index -1 addresses the menu's default colour rather than one item's; false says none was set.
  EXPECT_FALSE(menu->GetColorAt(-1, CEF_MENU_COLOR_TEXT, color));
}

TEST_F(ViewsWindowTest, MenuColoursReachEverySubmenu) {
  Start("--background-color=green");
  ASSERT_TRUE(client::ViewsColors::Ensure());
  // Three levels deep, so styling only the menu and its direct submenu would not be enough.
  CefRefPtr<CefMenuModel> menu = CefMenuModel::CreateMenuModel(nullptr);
  CefRefPtr<CefMenuModel> sub = menu->AddSubMenu(1, "sub");
  CefRefPtr<CefMenuModel> deeper = sub->AddSubMenu(2, "deeper");
  client::ViewsColors::StyleMenu(menu);
  // The switch's "green" is 0xFF00FF00. By the channel rule its accent is 0xFF4BB44B: 0 rises to
  // 75 and 255 falls to 180.
  const auto scheme = client::ViewsColors::FromBackground(0xFF00FF00);
  for (auto& m : {menu, sub, deeper}) {
    cef_color_t color = 0;
    ASSERT_TRUE(m->GetColorAt(-1, CEF_MENU_COLOR_BACKGROUND_HOVERED, color));
    EXPECT_EQ(color, scheme.accent);
    ASSERT_TRUE(m->GetColorAt(-1, CEF_MENU_COLOR_TEXT, color));
    EXPECT_EQ(color, scheme.foreground);
  }
}

}  // namespace
