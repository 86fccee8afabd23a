// Native root windows of a running main context: the custom frame and title bar, input through
// the window stand-in, menus, popups of each kind, deep links and closing.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <windows.h>

#include "browser/app_constants.h"
#include "browser/app_settings.h"
#include "browser/app_version.h"
#include "browser/release_track.h"
#include "browser/image_cache.h"
#include "browser/resource_util_win.h"
#include "browser/util_win.h"
#include "browser/browser_process_app.h"
#include "browser/main_context_impl.h"
#include "browser/main_message_loop_standard.h"
#include "browser/resource.h"
#include "browser/root_window_manager.h"
#include "browser/root_window_win.h"
#include "browser/single_instance.h"
#include "browser/tests/main_context_test_support.h"
#include "include/cef_command_line.h"
#include "testing/cef_page_test_control.h"
#include "testing/cef_test_control.h"
#include "testing/loopback_http_server.h"
#include "testing/scoped_known_folders.h"
#include "testing/temp_dir.h"
#include "win/testing/message_box_testing.h"
#include "win/testing/window_testing.h"

namespace {

namespace wt = orvik::win::testing;
using client::MainContextImpl;
using orvik::testing::LoopbackHttpServer;
using orvik::testing::RecordingRenderHandler;
using orvik::testing::RunUiUntil;
using orvikCamera::implementation::IDriverNotifier;

class NotInstalledNotifier : public IDriverNotifier {
 public:
  void SetSessionCallback(SessionCallback) override {}
  void SetDisconnectionCallback(SessionCallback) override {}
  void SetConnectionCallback(StreamCallback) override {}
  std::shared_ptr<orvikCamera::implementation::CameraClient> GetCameraClient() override { return nullptr; }
  bool SendFrame(const orvikCamera::implementation::Nv12Frame&) override { return false; }
  void SetLogCallback(LogCallback) override {}
  bool IsVirtualCameraInstalled() override { return false; }
  std::int32_t InstallVirtualCamera(const std::wstring&) override { return 0; }
  std::int32_t UninstallVirtualCamera(const std::wstring&) override { return 0; }
  std::int32_t DriverNeedsUpdate(const std::wstring&) override { return 0; }
  std::int32_t UpdateDriver(const std::wstring&) override { return 0; }
};

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

class RootWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wt::SetMonitors({});
    orvik::AppSettings::ResetFilePathForTesting();
    orvik::AppSettings::Get().ResetToDefaults();
    renderer_ = new RecordingRenderHandler;
    cef_page_testing::SetRenderProcessHandler(renderer_);
    server_.Serve("/app.html", LoopbackHttpServer::Response{200, "text/html", "<html><title>app</title></html>", {}});
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory(
        "http", "orvik-client", new orvik::testing::FixedPageFactory("<html><title>internal</title></html>")));
    auto line = CefCommandLine::CreateCommandLine();
    std::string log_path = (logs_.path() / "logs").string() + "\\ActivityLog.log";
    line->InitFromString("orvik-hybrid.exe --use-native --log-file=\"" + log_path + "\"");
    context_ = std::make_unique<MainContextImpl>(line, true, "1.2.3", [] {});
    context_->SetWebClientUrlQueryForTesting([this](const std::wstring&) { return server_.Url("/app.html"); });
    context_->SetDriverNotifierFactoryForTesting([] { return std::make_shared<NotInstalledNotifier>(); });
    context_->FillCefSettings(settings_);
    ASSERT_TRUE(context_->Initialize(CefMainArgs(), settings_, app_, nullptr));
    manager_ = context_->GetRootWindowManager();
    ASSERT_TRUE(manager_);
  }
  void TearDown() override {
    if (context_) {
      if (manager_ && manager_->WindowCount()) {
        manager_->CloseAllWindows(true);
        RunUiUntil([&] { return manager_->WindowCount() == 0; });
      }
      context_->Shutdown();
    }
    CefRegisterSchemeHandlerFactory("http", "orvik-client", nullptr);
    cef_page_testing::SetRenderProcessHandler(nullptr);
    orvik::AppSettings::Get().SetLogger(nullptr);
    orvik::AppSettings::ResetFilePathForTesting();
    spdlog::drop_all();
    wt::SetMonitors({});
  }

  bool Loaded(orvik::WindowKind kind) {
    auto window = manager_->FindWindowByKind(kind);
    return window && window->GetWindowHandle() && window->GetBrowser() && !window->GetBrowser()->IsLoading();
  }
  CefRefPtr<client::RootWindowWin> OpenMain() {
    manager_->CreateRootWindow(std::make_unique<client::WindowLaunchConfig>());
    if (!RunUiUntil([&] { return Loaded(orvik::WindowKindMain); })) return nullptr;
    return static_cast<client::RootWindowWin*>(manager_->FindWindowByKind(orvik::WindowKindMain).get());
  }
  CefRefPtr<client::RootWindowWin> OpenPopup(const std::string& url, orvik::WindowKind kind) {
    CefRefPtr<CefFrame> frame = manager_->FindWindowByKind(orvik::WindowKindMain)->GetBrowser()->GetMainFrame();
    frame->ExecuteJavaScript("window.open('" + url + "')", frame->GetURL(), 0);
    if (!RunUiUntil([&] { return Loaded(kind); })) return nullptr;
    return static_cast<client::RootWindowWin*>(manager_->FindWindowByKind(kind).get());
  }
  // A screen point of the title bar's button (0 close, 1 maximize, 2 minimize, 3 menu).
  static POINT Button(client::RootWindowWin* window, int index) {
    HWND bar = window->titlebar()->GetWindowHandle();
    RECT client;
    GetClientRect(bar, &client);
    POINT p = Centre(window->titlebar()->ButtonRects(client)[index]);
    ClientToScreen(bar, &p);
    return p;
  }
  static LRESULT HitAt(HWND hwnd, POINT screen) {
    return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  }

  orvik::testing::ScopedKnownFolders folders_;
  orvik::testing::TempDir logs_;
  LoopbackHttpServer server_;
  client::MainMessageLoopStandard loop_;
  CefSettings settings_;
  CefRefPtr<client::BrowserProcessApp> app_ = new client::BrowserProcessApp;
  CefRefPtr<RecordingRenderHandler> renderer_;
  std::unique_ptr<MainContextImpl> context_;
  client::RootWindowManager* manager_ = nullptr;
};

TEST_F(RootWindowTest, MainWindowHasTheCustomFrameAndTitleBar) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  HWND hwnd = window->GetWindowHandle();
  RECT rect, client;
  GetWindowRect(hwnd, &rect);
  GetClientRect(hwnd, &client);
  // No saved state: the default size at 96 DPI; the client area reaches the top edge.
  EXPECT_EQ(Width(rect), 1036);
  EXPECT_EQ(Height(rect), 680);
  EXPECT_EQ(Width(client), 1036 - 2 * 8);
  EXPECT_EQ(Height(client), 680 - 8);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  EXPECT_EQ(origin.y, rect.top);

  RECT bar;
  GetWindowRect(window->titlebar()->GetWindowHandle(), &bar);
  EXPECT_EQ(bar.top, rect.top);
  EXPECT_EQ(Height(bar), 32);
  EXPECT_EQ(Width(bar), Width(client));
  HWND browser_hwnd = window->GetBrowser()->GetHost()->GetWindowHandle();
  RECT page;
  GetWindowRect(browser_hwnd, &page);
  EXPECT_EQ(page.top, rect.top + 32);
  EXPECT_EQ(page.bottom, rect.bottom - 8);

  const struct {
    const char* where;
    POINT point;
    LRESULT code;
  } hits[] = {
      {"top band", {Centre(bar).x, rect.top + 2}, HTTOP},
      {"close", Button(window.get(), 0), HTCLOSE},
      {"maximize", Button(window.get(), 1), HTMAXBUTTON},
      {"minimize", Button(window.get(), 2), HTMINBUTTON},
      {"menu", Button(window.get(), 3), HTCAPTION},
      {"caption", {Centre(bar).x, Centre(bar).y}, HTCAPTION},
      {"page", Centre(page), HTCLIENT},
      {"left frame", {rect.left + 2, Centre(rect).y}, HTLEFT},
      {"bottom right", {rect.right - 2, rect.bottom - 2}, HTBOTTOMRIGHT},
  };
  for (const auto& hit : hits) EXPECT_EQ(HitAt(hwnd, hit.point), hit.code) << hit.where;
  // The camera status starts hidden; the menu of a main window has its install entries set.
  EXPECT_FALSE(IsWindowVisible(window->titlebar()->camera_status()->GetWindowHandle()));
  EXPECT_EQ(GetMenuState(window->menu(), ID_INSTALL_CAMERA, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_NE(GetMenuState(window->menu(), ID_UNINSTALL_CAMERA, MF_BYCOMMAND) & MF_GRAYED, 0u);
}

TEST_F(RootWindowTest, CaptionButtonsAndDragsWorkThroughInjectedInput) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  HWND hwnd = window->GetWindowHandle();

  // Hovering the close button paints it red in the window's picture.
  wt::MouseMove(Button(window.get(), 0));
  RECT bar;
  GetWindowRect(window->titlebar()->GetWindowHandle(), &bar);
  RECT rect;
  GetWindowRect(hwnd, &rect);
  auto picture = wt::CaptureWindow(hwnd);
  POINT close = Button(window.get(), 0);
  const std::uint32_t red = picture.Rgb(close.x - rect.left - 20, bar.bottom - rect.top - 4);
  EXPECT_EQ(red >> 16, 0xE4u);
  EXPECT_NEAR(static_cast<int>((red >> 8) & 0xFF), 0x14, 1);
  EXPECT_NEAR(static_cast<int>(red & 0xFF), 0x2C, 1);
  const char* pictures = std::getenv("ORVIK_TEST_PICTURES");
  if (pictures) wt::SaveWindowPicture(hwnd, std::string(pictures) + "/main-window-close-hover.png");
  wt::MouseMove(Centre(bar));
  EXPECT_EQ(wt::CaptureWindow(hwnd).Rgb(close.x - rect.left - 20, bar.bottom - rect.top - 4), 0xFFFFFFu);

  // Dragging the caption moves the window.
  wt::Drag(Centre(bar), {Centre(bar).x + 100, Centre(bar).y + 50});
  RECT moved;
  GetWindowRect(hwnd, &moved);
  EXPECT_EQ(moved.left, rect.left + 100);
  EXPECT_EQ(moved.top, rect.top + 50);
  EXPECT_EQ(Width(moved), Width(rect));

  // Sizing from the right edge stops at the minimum of 900 x 540 DIP.
  wt::Drag({moved.right - 2, Centre(moved).y}, {moved.left + 300, Centre(moved).y});
  RECT sized;
  GetWindowRect(hwnd, &sized);
  EXPECT_EQ(Width(sized), 900);
  EXPECT_EQ(sized.left, moved.left);

  wt::Click(Button(window.get(), 1));
  EXPECT_TRUE(IsZoomed(hwnd));
  GetWindowRect(window->titlebar()->GetWindowHandle(), &bar);
  EXPECT_EQ(bar.right, 1920 - 8);
  wt::Click(Button(window.get(), 1));
  EXPECT_FALSE(IsZoomed(hwnd));

  wt::Click(Button(window.get(), 2));
  EXPECT_TRUE(IsIconic(hwnd));
  ShowWindow(hwnd, SW_RESTORE);

  // The close button closes the window and its browser; the manager drops it and the loop quits.
  wt::Click(Button(window.get(), 0));
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  EXPECT_FALSE(IsWindow(hwnd));
  window = nullptr;
}

TEST_F(RootWindowTest, MenuButtonShowsTheFileMenuAndExitClosesEveryWindow) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  auto remote = OpenPopup(std::string(orvik::kMiniRemoteUrlPrefix) + "dark", orvik::WindowKindMiniRemote);
  ASSERT_TRUE(remote);
  // The mini remote (always on top, out of the main window's way here): close and minimize only,
  // invisible to capture.
  SetWindowPos(remote->GetWindowHandle(), nullptr, 1200, 300, 600, 400, SWP_NOZORDER);
  RECT remote_bar;
  GetClientRect(remote->titlebar()->GetWindowHandle(), &remote_bar);
  auto remote_buttons = remote->titlebar()->ButtonRects(remote_bar);
  EXPECT_FALSE(IsRectEmpty(&remote_buttons[0]));
  EXPECT_TRUE(IsRectEmpty(&remote_buttons[1]));
  EXPECT_FALSE(IsRectEmpty(&remote_buttons[2]));
  EXPECT_TRUE(IsRectEmpty(&remote_buttons[3]));
  DWORD affinity = 0;
  GetWindowDisplayAffinity(remote->GetWindowHandle(), &affinity);
  EXPECT_EQ(affinity, static_cast<DWORD>(WDA_EXCLUDEFROMCAPTURE));

  wt::ClearShownMenus();
  wt::Click(Button(window.get(), 3));
  auto shown = wt::ShownMenus();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].menu, GetSubMenu(window->menu(), 0));
  EXPECT_EQ(GetMenuItemID(shown[0].menu, 4), static_cast<UINT>(ID_FILE_RELOAD));  // after Performance

  wt::SetNextMenuCommand(IDM_EXIT);
  wt::Click(Button(window.get(), 3));
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
}

TEST_F(RootWindowTest, ClosingAPopupKeepsTheMainWindowAndClosingTheMainWindowClosesAll) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  auto picker = OpenPopup(std::string(orvik::kScreenSharePickerUrlPrefix) + "1", orvik::WindowKindOwnedPopup);
  ASSERT_TRUE(picker);
  HWND main_hwnd = window->GetWindowHandle();
  // An owned popup is centred on the main window's monitor and disables it while it lives.
  RECT r;
  GetWindowRect(picker->GetWindowHandle(), &r);
  EXPECT_NEAR(Centre(r).x, 960, 1);
  EXPECT_NEAR(Centre(r).y, 540, 1);
  EXPECT_FALSE(IsWindowEnabled(main_hwnd));
  picker->CloseWindow(false);
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 1; }));
  EXPECT_TRUE(IsWindowEnabled(main_hwnd));
  EXPECT_EQ(manager_->FindMainWindow().get(), window.get());

  auto broadcast = OpenPopup(orvik::kBroadcastWindowUrl, orvik::WindowKindBroadcast);
  ASSERT_TRUE(broadcast);
  window->CloseWindow(false);
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
}

TEST_F(RootWindowTest, BroadcastWindowKeepsSixteenByNineAndShowsItsTitleBarOnHover) {
  ASSERT_TRUE(OpenMain());
  auto broadcast = OpenPopup(orvik::kBroadcastWindowUrl, orvik::WindowKindBroadcast);
  ASSERT_TRUE(broadcast);
  HWND hwnd = broadcast->GetWindowHandle();
  SetWindowPos(hwnd, nullptr, 100, 100, 800, 450, SWP_NOZORDER);
  RECT start;
  GetWindowRect(hwnd, &start);
  // From the left edge: the height follows and the bottom edge stays.
  wt::Drag({start.left + 2, Centre(start).y}, {start.left - 158, Centre(start).y});
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(Width(r), 960);
  EXPECT_EQ(Height(r), 540);
  EXPECT_EQ(r.bottom, start.bottom);

  // The title bar shows only while the cursor is over the window and it is in front; the page
  // covers the whole client area.
  SetForegroundWindow(hwnd);
  wt::MouseMove({r.left - 50, r.top - 50});
  SendMessageW(hwnd, WM_TIMER, 1, 0);
  RECT bar;
  GetWindowRect(broadcast->titlebar()->GetWindowHandle(), &bar);
  EXPECT_EQ(Height(bar), 0);
  RECT page;
  GetWindowRect(broadcast->GetBrowser()->GetHost()->GetWindowHandle(), &page);
  EXPECT_EQ(page.top, r.top);
  wt::MouseMove(Centre(r));
  SendMessageW(hwnd, WM_TIMER, 1, 0);
  GetWindowRect(broadcast->titlebar()->GetWindowHandle(), &bar);
  EXPECT_EQ(Height(bar), 32);
  // The shown title bar drags the window: the page passes the hit test through.
  EXPECT_EQ(WindowFromPoint(Centre(bar)), hwnd);
  EXPECT_EQ(HitAt(hwnd, Centre(bar)), HTCAPTION);

  // From the top edge: the width follows and the right edge stays.
  RECT before = r;
  wt::Drag({Centre(r).x + 200, r.top + 1}, {Centre(r).x + 200, r.top - 90});
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(Height(r), 540 + 91);
  EXPECT_EQ(Width(r), static_cast<int>(631 * 16.0 / 9.0));
  EXPECT_EQ(r.right, before.right);
}

TEST_F(RootWindowTest, DeepLinksReachThePageAsProcessMessages) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  renderer_->Clear();
  // Only the deep-link messages count: the page may be sent others meanwhile.
  const auto links = [&] {
    auto received = renderer_->received();
    std::erase_if(received, [](const auto& r) { return !r.name.ends_with("_message"); });
    return received;
  };
  const auto deliver = [&](const std::wstring& link, std::size_t expected) {
    renderer_->Clear();
    std::thread listener([&] { window->HandleDeepLink(link); });
    listener.join();
    return RunUiUntil([&] { return links().size() >= expected; });
  };
  ASSERT_TRUE(deliver(L"--flag orvik-hybrid://talk/77?x=1&token=abc&recordingId=r9", 3));
  auto received = links();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].name, "login_message");
  EXPECT_EQ(received[0].strings, std::vector<std::string>{"abc"});
  EXPECT_EQ(received[1].name, "join_meeting_message");
  EXPECT_EQ(received[1].strings, std::vector<std::string>{"77?x=1"});
  EXPECT_EQ(received[2].name, "launch_recording_for_edit_message");

  // No prefix, keys before the prefix and empty values give nothing.
  renderer_->Clear();
  window->HandleDeepLink(L"talk/1 token=2");
  window->HandleDeepLink(L"token=x orvik-hybrid:token=");
  ASSERT_TRUE(deliver(L"orvik-hybrid:import/t1", 1));
  received = links();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, "import_template_message");
  EXPECT_EQ(received[0].strings, std::vector<std::string>{"t1"});

  // The registered message from elsewhere, naming no value this window queued, is ignored.
  PostMessageW(window->GetWindowHandle(), RegisterWindowMessageW(L"singleton_login_args_cmd"), 12345, 0);
  ASSERT_TRUE(deliver(L"orvik-hybrid:import/t2", 1));
  received = links();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, "import_template_message");
}

TEST_F(RootWindowTest, SecondInstanceDeepLinkReachesThePageThroughTheRing) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  ShowWindow(window->GetWindowHandle(), SW_MINIMIZE);
  renderer_->Clear();
  client::SingleInstance second;
  ASSERT_FALSE(second.TryAcquire());
  auto line = CefCommandLine::CreateCommandLine();
  line->InitFromString("orvik-hybrid.exe orvik-hybrid://talk/meeting-42");
  second.ForwardCommandLine(line);
  ASSERT_TRUE(RunUiUntil([&] {
    for (const auto& r : renderer_->received())
      if (r.name == "join_meeting_message") return true;
    return false;
  }));
  for (const auto& r : renderer_->received())
    if (r.name == "join_meeting_message") EXPECT_EQ(r.strings, std::vector<std::string>{"meeting-42"});
  // The window came back from the taskbar.
  EXPECT_FALSE(IsIconic(window->GetWindowHandle()));
  second.Stop();
}

TEST_F(RootWindowTest, ThemeOfAllWindowsReachesTheirTitleBars) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  auto tester = OpenPopup(orvik::kApiTesterUrl, orvik::WindowKindApiTester);
  ASSERT_TRUE(tester);
  // From another thread: applied on the main thread.
  std::thread([&] { manager_->SetThemeForAllWindows(1); }).join();
  ASSERT_TRUE(RunUiUntil([&] { return window->titlebar()->GetTheme() == 1; }));
  EXPECT_EQ(tester->titlebar()->GetTheme(), 1);
  RECT bar;
  GetClientRect(window->titlebar()->GetWindowHandle(), &bar);
  EXPECT_EQ(wt::CaptureWindow(window->GetWindowHandle()).Rgb(Centre(bar).x, 4), 0x16161Au);
  // Any value but 1 is light.
  window->SetTheme(2);
  EXPECT_EQ(wt::CaptureWindow(window->GetWindowHandle()).Rgb(Centre(bar).x, 4), 0xFFFFFFu);
}

TEST_F(RootWindowTest, PerformanceMenuChecksTheAdapterAndBalancedMode) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  HMENU file = GetSubMenu(window->menu(), 0);
  HMENU performance = GetSubMenu(file, 2);
  ASSERT_TRUE(performance);
  wchar_t text[64];
  GetMenuStringW(file, 2, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"Performance");
  ASSERT_EQ(GetMenuItemCount(performance), 4);
  EXPECT_EQ(GetMenuItemID(performance, 0), static_cast<UINT>(ID_GPU_DEFAULT));
  EXPECT_EQ(GetMenuItemID(performance, 3), static_cast<UINT>(ID_BALANCED_MODE));
  auto checked = [&](int pos) { return (GetMenuState(performance, pos, MF_BYPOSITION) & MF_CHECKED) != 0; };
  EXPECT_TRUE(checked(0));  // nothing stored: Windows decides
  EXPECT_FALSE(checked(3));

  winstub::testing::ClearMessageBoxCalls();
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_GPU_HIGH_PERFORMANCE, 0);
  EXPECT_FALSE(checked(0));
  EXPECT_TRUE(checked(2));
  auto boxes = winstub::testing::MessageBoxCalls();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Restart required");
  // The adapter already in force: no notice again.
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_GPU_HIGH_PERFORMANCE, 0);
  EXPECT_EQ(winstub::testing::MessageBoxCalls().size(), 1u);
  EXPECT_TRUE(checked(2));

  const bool balanced = orvik::AppSettings::Get().balancedMode;
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_BALANCED_MODE, 0);
  EXPECT_EQ(orvik::AppSettings::Get().balancedMode, !balanced);
  EXPECT_EQ(checked(3), !balanced);
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_BALANCED_MODE, 0);
  EXPECT_EQ(checked(3), balanced);

  // A popup's menu has no Performance submenu.
  auto tester = OpenPopup(orvik::kApiTesterUrl, orvik::WindowKindApiTester);
  ASSERT_TRUE(tester);
  EXPECT_FALSE(GetSubMenu(GetSubMenu(tester->menu(), 0), 2));
}

TEST_F(RootWindowTest, SizingOperationsShowModesAndDpiChanges) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  HWND hwnd = window->GetWindowHandle();
  auto size = [&] {
    RECT r;
    GetWindowRect(hwnd, &r);
    return std::make_pair(static_cast<int>(Width(r)), static_cast<int>(Height(r)));
  };
  window->ResizeTo(1000, 700);
  EXPECT_EQ(size(), std::make_pair(1000, 700));
  window->AdjustHeight(-50);
  EXPECT_EQ(size(), std::make_pair(1000, 650));
  // Never shrinks; enlarges only the dimension below the new minimum.
  window->SetMinimumSize(500, 300);
  EXPECT_EQ(size(), std::make_pair(1000, 650));
  window->SetMinimumSize(1200, 600);
  EXPECT_EQ(size(), std::make_pair(1200, 650));
  window->SetWindowBounds(40, 50, 1100, 700);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 50);

  const struct {
    int mode;
    bool minimized, maximized, visible;
  } modes[] = {{1, true, false, true}, {2, false, true, true}, {7, false, false, true}, {3, false, false, true}};
  for (const auto& m : modes) {
    window->ShowInMode(m.mode);
    EXPECT_EQ(IsIconic(hwnd) != FALSE, m.minimized) << m.mode;
    EXPECT_EQ(IsZoomed(hwnd) != FALSE, m.maximized) << m.mode;
    EXPECT_EQ(IsWindowVisible(hwnd) != FALSE, m.visible) << m.mode;
  }
  window->HideWindow();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  window->ShowInMode(0);

  // A DPI change with equal axes moves the window to the suggested rectangle; unequal ones do not.
  RECT suggested{200, 100, 200 + 1500, 100 + 1000};
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  GetWindowRect(hwnd, &r);
  EXPECT_TRUE(EqualRect(&r, &suggested));
  RECT other{0, 0, 10, 10};
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 96), reinterpret_cast<LPARAM>(&other));
  GetWindowRect(hwnd, &r);
  EXPECT_TRUE(EqualRect(&r, &suggested));
}

TEST_F(RootWindowTest, ImageCacheDecodesOnceAndKeepsFailures) {
  CefRefPtr<client::ImageCache> cache = manager_->GetImageCache();
  using Info = client::ImageCache::ImageInfo;
  auto load = [&](std::vector<Info> infos) {
    std::optional<client::ImageCache::ImageSet> result;
    cache->LoadImages(infos, base::OnceCallback<void(const client::ImageCache::ImageSet&)>(
                                 [&](const client::ImageCache::ImageSet& images) {
                                   EXPECT_TRUE(CefCurrentlyOn(TID_UI));
                                   result = images;
                                 }));
    EXPECT_TRUE(RunUiUntil([&] { return result.has_value(); }));
    return result.value_or(client::ImageCache::ImageSet{});
  };
  // "__empty" answers at once with an empty entry.
  bool called = false;
  cache->LoadImages({Info::Empty()}, base::OnceCallback<void(const client::ImageCache::ImageSet&)>(
                                         [&](const client::ImageCache::ImageSet& images) {
                                           called = images.size() == 1 && !images[0];
                                         }));
  EXPECT_TRUE(called);

  auto images = load({Info::Create2x("window_icon"), Info::Create1x("gif", "picture.gif", false)});
  ASSERT_EQ(images.size(), 2u);
  ASSERT_TRUE(images[0]);
  EXPECT_TRUE(images[0]->HasRepresentation(1.0f));
  EXPECT_TRUE(images[0]->HasRepresentation(2.0f));
  EXPECT_EQ(images[0]->GetWidth(), 16u);
  EXPECT_FALSE(images[1]);
  // Cached: the same image, and the failed id stays empty without force reload.
  EXPECT_TRUE(cache->GetCachedImage("window_icon")->IsSame(images[0]));
  called = false;
  cache->LoadImages({Info::Create2x("window_icon"), Info::Create1x("gif", "picture.gif", false)},
                    base::OnceCallback<void(const client::ImageCache::ImageSet&)>(
                        [&](const client::ImageCache::ImageSet& again) {
                          called = again[0]->IsSame(images[0]) && !again[1];
                        }));
  EXPECT_TRUE(called);  // no task was needed
  // A missing 2x picture leaves the 1x one.
  auto partial = load({Info::Create2x("partial", "menu_icon.1x.png", "missing.2x.png", true)});
  ASSERT_TRUE(partial[0]);
  EXPECT_TRUE(partial[0]->HasRepresentation(1.0f));
  EXPECT_FALSE(partial[0]->HasRepresentation(2.0f));
  // Force reload replaces the cached image.
  Info reload = Info::Create2x("window_icon");
  reload.force_reload = true;
  auto reloaded = load({reload});
  ASSERT_TRUE(reloaded[0]);
  EXPECT_FALSE(reloaded[0]->IsSame(images[0]));
  EXPECT_TRUE(cache->GetCachedImage("window_icon")->IsSame(reloaded[0]));
}

TEST(ResourceUtilTest, EmbeddedFilesStringsAndNames) {
  EXPECT_EQ(client::ResourceIdForName("logo.png"), 1004);
  EXPECT_EQ(client::ResourceIdForName("Logo.png"), 0);
  EXPECT_EQ(client::ResourceIdForName("xmlhttprequest.html"), 1023);
  std::string bytes = "unchanged";
  EXPECT_FALSE(client::LoadEmbeddedResourceText("nothing.png", bytes));
  EXPECT_EQ(bytes, "unchanged");
  ASSERT_TRUE(client::LoadEmbeddedResourceText("menu_icon.2x.png", bytes));
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));  // binary-safe
  EXPECT_EQ(client::LoadResourceString(103), L"orvik");
  EXPECT_EQ(client::LoadResourceString(2021), L"");  // the mini remote's title is not in the table
}

TEST_F(RootWindowTest, AboutDialogShowsTheVersionAndEndsWithItsButton) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  std::wstring version_text;
  bool owner_disabled = false;
  wt::SetDialogHandler([&](HWND dialog, int template_id) {
    EXPECT_EQ(template_id, IDD_ABOUTBOX);
    wchar_t text[256] = {};
    GetDlgItemTextW(dialog, IDC_ABOUT_VERSION, text, 256);
    version_text = text;
    owner_disabled = !IsWindowEnabled(window->GetWindowHandle());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, IDM_ABOUT, 0);
  wt::SetDialogHandler(nullptr);
  std::wstring expected = L"orvik, version " + orvik::GetExecutableVersion().ToString() + L" - 131";
  if (!orvik::ReleaseDisplayName.empty()) expected += L" (" + orvik::ReleaseDisplayName + L")";
  EXPECT_EQ(version_text, expected);
  EXPECT_TRUE(owner_disabled);  // modal to the window
  EXPECT_TRUE(IsWindowEnabled(window->GetWindowHandle()));
  // Without anyone to answer, the dialog ends as cancelled and the window goes on.
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, IDM_ABOUT, 0);
  EXPECT_TRUE(IsWindow(window->GetWindowHandle()));
}

TEST_F(RootWindowTest, RepeatedOpenAndCloseLeavesNoWindowsTimersOrDrawingObjects) {
  // Warm up once: classes, the shared request context, the hidden popup parent (kept by the
  // manager) and the stand-ins' caches.
  ASSERT_TRUE(OpenMain());
  ASSERT_TRUE(OpenPopup(orvik::kBroadcastWindowUrl, orvik::WindowKindBroadcast));
  manager_->CloseAllWindows(false);
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  RunUiUntil([] { return false; }, 100);
  const std::size_t windows = wt::LiveWindowCount(), gdi = wt::LiveGdiObjects(), timers = wt::ArmedTimerCount();
  for (int i = 0; i < 3; ++i) {
    auto window = OpenMain();
    ASSERT_TRUE(window);
    auto broadcast = OpenPopup(orvik::kBroadcastWindowUrl, orvik::WindowKindBroadcast);
    ASSERT_TRUE(broadcast);
    EXPECT_GT(wt::ArmedTimerCount(), timers);  // the broadcast hover timer
    window->CloseWindow(false);
    ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  }
  RunUiUntil([] { return false; }, 100);
  EXPECT_EQ(wt::LiveWindowCount(), windows);
  EXPECT_EQ(wt::LiveGdiObjects(), gdi);
  EXPECT_EQ(wt::ArmedTimerCount(), timers);
}

TEST_F(RootWindowTest, OperationsOnADestroyedWindowDoNothing) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  HWND hwnd = window->GetWindowHandle();
  // Messages and a deep link queued for the window before it goes.
  PostMessageW(hwnd, WM_COMMAND, ID_FILE_RELOAD, 0);
  window->HandleDeepLink(L"orvik-hybrid:token=late");
  window->CloseWindow(true);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(window->GetWindowHandle(), nullptr);
  window->ShowInMode(2);
  window->SetWindowBounds(0, 0, 10, 10);
  window->SetMinimumSize(2000, 2000);
  window->AdjustHeight(10);
  window->SetTitleText("late");
  window->SetCameraStatus(L"late", 2);
  window->HandleDeepLink(L"orvik-hybrid:talk/late");
  window->CloseWindow(false);
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  for (const auto& r : renderer_->received()) EXPECT_NE(r.name, "login_message");
}

}  // namespace
