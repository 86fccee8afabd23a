// Native root windows of a running main context: the custom frame and title bar, input through
// the window stand-in, menus, popups of each kind, deep links and closing.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <windows.h>
#include <commctrl.h>
#include <wininet.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "browser/app_constants.h"
#include "browser/app_paths.h"
#include "browser/app_settings.h"
#include "browser/app_version.h"
#include "browser/release_track.h"
#include "browser/image_cache.h"
#include "browser/resource_util_win.h"
#include "browser/util_win.h"
#include "browser/browser_process_app.h"
#include "browser/main_context_impl.h"
#include "browser/main_message_loop_standard.h"
#include "browser/mini_remote_handler.h"
#include "browser/resource.h"
#include "browser/root_window_manager.h"
#include "browser/native_callback_registry.h"
#include "browser/root_window_menu.h"
#include "browser/system_info.h"
#include "browser/root_window_win.h"
#include "browser/single_instance.h"
#include "browser/tests/window_test_support.h"
#include "include/cef_command_line.h"
#include "testing/cef_page_test_control.h"
#include "testing/cef_test_control.h"
#include "testing/loopback_http_server.h"
#include "testing/scoped_known_folders.h"
#include "testing/temp_dir.h"
#include "testing/test_certificate_authority.h"
#include "win/testing/message_box_testing.h"
#include "win/testing/shell_testing.h"
#include "win/testing/wininet_testing.h"
#include "win/testing/window_testing.h"

namespace {

namespace wt = orvik::win::testing;
using client::MainContextImpl;
using orvik::testing::LoopbackHttpServer;
using orvik::testing::RecordedRendererMessages;
using orvik::testing::PageLoaded;
using orvik::testing::RunUiUntil;

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Fixture for tests that need a running context. A test calls OpenMain first and then OpenPopup,
// which runs script in the main window's page; both pump the UI loop until Loaded accepts the
// window. Button and HitAt then turn parts of the title bar into screen points and hit-test codes.
class RootWindowTest : public orvik::testing::WindowTestBase {
 protected:
  void SetUp() override {
    PreparePages("app");
    StartContext("orvik-hybrid.exe --use-native");
  }
  void TearDown() override { StopContext(); }

  // The checks run in this order because each needs the one before it: the manager knows a window
  // of the kind, its native window exists, and its browser has loaded the page.
  bool Loaded(orvik::WindowKind kind) {
    auto window = manager_->FindWindowByKind(kind);
    return window && window->GetWindowHandle() && PageLoaded(window->GetBrowser());
  }
  // Creating the window is not enough, as its browser loads while the loop runs. A wait that fails
  // gives null, so callers assert on the result before using it. The downcast is unchecked and
  // relies on the manager creating RootWindowWin objects.
  CefRefPtr<client::RootWindowWin> OpenMain() {
    manager_->CreateRootWindow(std::make_unique<client::WindowLaunchConfig>());
    if (!RunUiUntil([&] { return Loaded(orvik::WindowKindMain); })) return nullptr;
    return static_cast<client::RootWindowWin*>(manager_->FindWindowByKind(orvik::WindowKindMain).get());
  }
  // The main window must be open, since its frame is used without a null check. The URL is pasted
  // into a single-quoted script string, so it must not contain a quote. The kind does not steer
  // what opens, it only selects the window to wait for: a loaded window of the same kind from
  // earlier would satisfy the wait.
  CefRefPtr<client::RootWindowWin> OpenPopup(const std::string& url, orvik::WindowKind kind) {
    CefRefPtr<CefFrame> frame = manager_->FindWindowByKind(orvik::WindowKindMain)->GetBrowser()->GetMainFrame();
    frame->ExecuteJavaScript("window.open('" + url + "')", frame->GetURL(), 0);
    if (!RunUiUntil([&] { return Loaded(kind); })) return nullptr;
    return static_cast<client::RootWindowWin*>(manager_->FindWindowByKind(kind).get());
  }
  // A screen point of the title bar's button (0 close, 1 maximize, 2 minimize, 3 menu).
  static POINT Button(client::RootWindowWin* window, int index) {
    // The rectangles come from the title bar's own client area, so the point has to be converted
    // from that window and not from the root. They are read anew on each call, which keeps the
    // point right after the window has moved or been maximized.
    HWND bar = window->titlebar()->GetWindowHandle();
    RECT client;
    GetClientRect(bar, &client);
    POINT p = Centre(window->titlebar()->ButtonRects(client)[index]);
    ClientToScreen(bar, &p);
    return p;
  }
  // Asks the window procedure directly, without moving the cursor. MAKELPARAM keeps 16 bits of
  // each coordinate, the packing WM_NCHITTEST uses for screen points.
  static LRESULT HitAt(HWND hwnd, POINT screen) {
    return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  }

};

// Checks the geometry from the outside in: window, client area, title bar, page, and then the
// hit-test code at a point of each region.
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
  // The frame takes 8 pixels at the left, right and bottom but none at the top: 1036 - 16 = 1020
  // wide and 680 - 8 = 672 high.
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
  // Below the 32-pixel bar and above the 8-pixel bottom frame the page has 680 - 40 = 640 pixels
  // of height.
  EXPECT_EQ(page.top, rect.top + 32);
  EXPECT_EQ(page.bottom, rect.bottom - 8);

  // The points on the bar are answered by the root window, although the bar is a child window.
  // Overlaps matter too: 2 pixels below the top edge lies inside the bar and still has to give
  // HTTOP, so the sizing band comes before the caption. The menu button reports HTCAPTION, as
  // there is no hit-test code of its own for it here.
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

// One window goes through hover, drag, sizing, maximize, minimize and close in turn. Later steps
// start from the rectangle that the earlier ones left, so a step cannot be moved without changing
// the expected numbers.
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
  // The picture's origin is the window's top left corner, hence the subtraction of rect. The
  // sampled pixel lies 20 pixels left of the button's centre and 4 above the bar's bottom edge, so
  // it shows the button's background.
  const std::uint32_t red = picture.Rgb(close.x - rect.left - 20, bar.bottom - rect.top - 4);
  // Rgb packs the colour as 0xRRGGBB: shifting by 16 leaves red, by 8 and masking leaves green.
  // Green and blue may differ by 1 from 0xE4142C.
  EXPECT_EQ(red >> 16, 0xE4u);
  EXPECT_NEAR(static_cast<int>((red >> 8) & 0xFF), 0x14, 1);
  EXPECT_NEAR(static_cast<int>(red & 0xFF), 0x2C, 1);
  const char* pictures = std::getenv("ORVIK_TEST_PICTURES");
  if (pictures) wt::SaveWindowPicture(hwnd, std::string(pictures) + "/main-window-close-hover.png");
  wt::MouseMove(Centre(bar));
  // With the cursor on the bar's middle the hover ends, and the same pixel must be white again.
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
  // The drag would leave about 302 pixels: the window is 1036 wide, and the pointer goes from 1034
  // to 300 pixels right of its left edge. The minimum stops it at 900, and the left edge must not
  // give way.
  EXPECT_EQ(Width(sized), 900);
  EXPECT_EQ(sized.left, moved.left);

  wt::Click(Button(window.get(), 1));
  EXPECT_TRUE(IsZoomed(hwnd));
  GetWindowRect(window->titlebar()->GetWindowHandle(), &bar);
  // A maximized window keeps the 8-pixel side frame inside the 1920-pixel monitor, so the bar ends
  // at 1912.
  EXPECT_EQ(bar.right, 1920 - 8);
  wt::Click(Button(window.get(), 1));
  EXPECT_FALSE(IsZoomed(hwnd));

  wt::Click(Button(window.get(), 2));
  EXPECT_TRUE(IsIconic(hwnd));
  // The close button needs a position on the screen for the click below, which a minimized window
  // does not offer.
  ShowWindow(hwnd, SW_RESTORE);

  // The close button closes the window and its browser; the manager drops it and the loop quits.
  wt::Click(Button(window.get(), 0));
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  EXPECT_FALSE(IsWindow(hwnd));
  // Releases the test's reference before the teardown stops the context.
  window = nullptr;
}

// Opens a second window first, so that the exit command at the end has more than the main window
// to close.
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
  // A button that a window lacks has an empty rectangle and keeps its index, so the numbering of
  // Button holds for every kind of window tested here: 1 is maximize and 3 is menu.
  EXPECT_TRUE(IsRectEmpty(&remote_buttons[1]));
  EXPECT_FALSE(IsRectEmpty(&remote_buttons[2]));
  EXPECT_TRUE(IsRectEmpty(&remote_buttons[3]));
  DWORD affinity = 0;
  GetWindowDisplayAffinity(remote->GetWindowHandle(), &affinity);
  EXPECT_EQ(affinity, static_cast<DWORD>(WDA_EXCLUDEFROMCAPTURE));

  wt::RecordShownMenus(true);
  // The answer is set before the click because the click itself brings the menu up. Zero ends the
  // menu without a choice, which leaves both windows open for the second click.
  wt::SetNextMenuCommand(0);
  wt::Click(Button(window.get(), 3));
  auto shown = wt::ShownMenus();
  wt::RecordShownMenus(false);
  ASSERT_EQ(shown.size(), 1u);
  // The button shows the first submenu of the window's own menu and not a copy, so checks and
  // greyed items set on that menu show up here.
  EXPECT_EQ(shown[0].menu, GetSubMenu(window->menu(), 0));
  EXPECT_EQ(GetMenuItemID(shown[0].menu, 4), static_cast<UINT>(ID_FILE_RELOAD));  // after Performance

  wt::SetNextMenuCommand(IDM_EXIT);
  wt::Click(Button(window.get(), 3));
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
}

// Covers the two directions separately: the picker closes alone and gives the main window back,
// then the main window closes while a broadcast window is still open.
TEST_F(RootWindowTest, ClosingAPopupKeepsTheMainWindowAndClosingTheMainWindowClosesAll) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  auto picker = OpenPopup(std::string(orvik::kScreenSharePickerUrlPrefix) + "1", orvik::WindowKindOwnedPopup);
  ASSERT_TRUE(picker);
  HWND main_hwnd = window->GetWindowHandle();
  // An owned popup is centred on the main window's monitor and disables it while it lives.
  RECT r;
  GetWindowRect(picker->GetWindowHandle(), &r);
  // The middle of a 1920 x 1080 monitor is (960, 540); a window of odd size cannot sit exactly on
  // it, so 1 pixel of difference is accepted.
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
  // One call on the main window has to bring the count from two to zero; the test does not close
  // the broadcast window itself.
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
}

// Sizes the window by two different edges, because the edge decides which dimension leads and
// which opposite edge stays fixed. Between the two it moves the cursor off and onto the window to
// see the title bar go and come.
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
  // The pointer moves 160 pixels to the left, so the width grows from 800 to 960 and the height
  // becomes 960 * 9 / 16 = 540. With the bottom edge fixed, the 90 extra pixels go on at the top.
  EXPECT_EQ(Width(r), 960);
  EXPECT_EQ(Height(r), 540);
  EXPECT_EQ(r.bottom, start.bottom);

  // The title bar shows only while the cursor is over the window and it is in front; the page
  // covers the whole client area.
  SetForegroundWindow(hwnd);
  wt::MouseMove({r.left - 50, r.top - 50});
  // Sending the timer message by hand runs the hover check at once, so the test does not depend on
  // when the real timer fires.
  SendMessageW(hwnd, WM_TIMER, 1, 0);
  RECT bar;
  GetWindowRect(broadcast->titlebar()->GetWindowHandle(), &bar);
  // The bar is hidden by giving it no height, so its rectangle and not its visibility tells
  // whether it is shown.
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
  // The pointer goes up by 91 pixels, from 1 below the top edge to 90 above it. The height becomes
  // 631, and 631 * 16 / 9 = 1121.78 is cut to a width of 1121.
  wt::Drag({Centre(r).x + 200, r.top + 1}, {Centre(r).x + 200, r.top - 90});
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(Height(r), 540 + 91);
  EXPECT_EQ(Width(r), static_cast<int>(631 * 16.0 / 9.0));
  EXPECT_EQ(r.right, before.right);
}

// Feeds links through HandleDeepLink from another thread and compares the messages that the page's
// process recorded. The negative cases share a delivery with a valid link, because waiting for
// nothing would prove little.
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
  // The thread is joined before the loop runs, so HandleDeepLink has to return without waiting for
  // the main thread; otherwise this would deadlock. The wait ends at the expected number or more,
  // which is why callers check the exact count afterwards.
  const auto deliver = [&](const std::wstring& link, std::size_t expected) {
    renderer_->Clear();
    std::thread listener([&] { window->HandleDeepLink(link); });
    listener.join();
    return RunUiUntil([&] { return links().size() >= expected; });
  };
  // One link gives three messages in a fixed order, not in the order of the link: the token comes
  // first although talk stands before it. The talk value ends where the token parameter starts, so
  // it is 77?x=1.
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
  // Called on the main thread, and nothing is pumped until the next delivery. A message wrongly
  // queued by either link would arrive then and upset the checks on count and name.
  window->HandleDeepLink(L"talk/1 token=2");
  window->HandleDeepLink(L"token=x orvik-hybrid:token=");
  ASSERT_TRUE(deliver(L"orvik-hybrid:import/t1", 1));
  received = links();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, "import_template_message");
  EXPECT_EQ(received[0].strings, std::vector<std::string>{"t1"});

  // The registered message from elsewhere, naming no value this window queued, is ignored.
  PostMessageW(window->GetWindowHandle(), RegisterWindowMessageW(L"singleton_login_args_cmd"), 12345, 0);
  // The bogus message is already in the queue, so this delivery's pumping dispatches it as well.
  // The single valid import message afterwards shows that it added nothing and did not disturb the
  // next link.
  ASSERT_TRUE(deliver(L"orvik-hybrid:import/t2", 1));
  received = links();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, "import_template_message");
}

// Plays both sides in one process: the fixture's context is the first instance, and the local
// object acts as the one started later, which hands its command line over.
TEST_F(RootWindowTest, SecondInstanceDeepLinkReachesThePageThroughTheRing) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  // Minimized beforehand, so that the check at the end can see the link bring the window back.
  ShowWindow(window->GetWindowHandle(), SW_MINIMIZE);
  renderer_->Clear();
  client::SingleInstance second;
  // Must fail, because the running context already holds the instance; that is the state in which
  // a process forwards its command line.
  ASSERT_FALSE(second.TryAcquire());
  auto line = CefCommandLine::CreateCommandLine();
  line->InitFromString("orvik-hybrid.exe orvik-hybrid://talk/meeting-42");
  second.ForwardCommandLine(line);
  ASSERT_TRUE(RunUiUntil([&] {
    for (const auto& r : renderer_->received())
      if (r.name == "join_meeting_message") return true;
    return false;
  }));
  for (const auto& r : renderer_->received()) {
    if (r.name == "join_meeting_message") {
      EXPECT_EQ(r.strings, std::vector<std::string>{"meeting-42"});
    }
  }
  // The window came back from the taskbar.
  EXPECT_FALSE(IsIconic(window->GetWindowHandle()));
  second.Stop();
}

// Opens two windows of different kinds to show that one call changes both, first from a foreign
// thread and then, for a single window, directly.
TEST_F(RootWindowTest, ThemeOfAllWindowsReachesTheirTitleBars) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  auto tester = OpenPopup(orvik::kApiTesterUrl, orvik::WindowKindApiTester);
  ASSERT_TRUE(tester);
  // From another thread: applied on the main thread.
  std::thread([&] { manager_->SetThemeForAllWindows(1); }).join();
  // The wait looks at the main window alone. The popup is checked right after without more
  // pumping, so its bar must have the theme by then.
  ASSERT_TRUE(RunUiUntil([&] { return window->titlebar()->GetTheme() == 1; }));
  EXPECT_EQ(tester->titlebar()->GetTheme(), 1);
  RECT bar;
  GetClientRect(window->titlebar()->GetWindowHandle(), &bar);
  // The x value is a client coordinate used in a picture of the whole window, so it is off by the
  // 8-pixel frame. That is harmless in the middle of the bar, where there is no button. Row 4 lies
  // within its 32 pixels.
  EXPECT_EQ(wt::CaptureWindow(window->GetWindowHandle()).Rgb(Centre(bar).x, 4), 0x16161Au);
  // Any value but 1 is light.
  window->SetTheme(2);
  EXPECT_EQ(wt::CaptureWindow(window->GetWindowHandle()).Rgb(Centre(bar).x, 4), 0xFFFFFFu);
}

// Follows a choice from the menu through to the stored preference, then back to the check marks
// and the notice. The last part compares the main window's menu with a popup's.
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
  // Reads the state from the menu at the time of the call, so the same helper serves before and
  // after each command. The argument is a position, not a command ID.
  auto checked = [&](int pos) { return (GetMenuState(performance, pos, MF_BYPOSITION) & MF_CHECKED) != 0; };
  EXPECT_TRUE(checked(0));  // nothing stored: Windows decides
  EXPECT_FALSE(checked(3));

  winstub::testing::ClearMessageBoxCalls();
  winstub::testing::RecordMessageBoxes(true);
  winstub::testing::QueueMessageBoxAnswer(IDOK);  // the notice to restart
  // The preference is stored per executable path, so the test has to ask for the path of the
  // running program.
  const std::wstring executable = orvik::GetExecutablePath();
  // Starts at a value that differs from the 1 and 2 expected below, so a read that left it
  // untouched would be noticed.
  DWORD stored = 9;
  EXPECT_FALSE(orvik::SystemInfo::ReadGpuPreference(executable, stored));
  // SendMessageW returns after the command has been handled, including the notice box, whose
  // answer had to be queued before. The results can therefore be checked without running the loop.
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_GPU_HIGH_PERFORMANCE, 0);
  EXPECT_FALSE(checked(0));
  EXPECT_TRUE(checked(2));
  ASSERT_TRUE(orvik::SystemInfo::ReadGpuPreference(executable, stored));
  EXPECT_EQ(stored, 2u);
  auto boxes = winstub::testing::MessageBoxCalls();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Restart required");
  // The adapter already in force: nothing is written and no notice shown again.
  ASSERT_TRUE(orvik::SystemInfo::WriteGpuPreference(executable, 1));
  // The store was just set to 1 behind the menu's back, while the menu still has high performance
  // checked. A repeated write would turn the 1 into 2, so reading 1 afterwards proves that the
  // command stopped early.
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_GPU_HIGH_PERFORMANCE, 0);
  EXPECT_EQ(winstub::testing::MessageBoxCalls().size(), 1u);
  EXPECT_TRUE(checked(2));
  ASSERT_TRUE(orvik::SystemInfo::ReadGpuPreference(executable, stored));
  EXPECT_EQ(stored, 1u);
  winstub::testing::RecordMessageBoxes(false);

  // The starting value is read and not assumed, and the command is sent twice, so the setting ends
  // as it was found whichever way it stood.
  const bool balanced = orvik::AppSettings::Get().balancedMode;
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_BALANCED_MODE, 0);
  EXPECT_EQ(orvik::AppSettings::Get().balancedMode, !balanced);
  EXPECT_EQ(checked(3), !balanced);
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_BALANCED_MODE, 0);
  EXPECT_EQ(checked(3), balanced);

  // This build's track puts its item above "Check for updates..."; a popup's menu has neither
  // that item nor the Performance submenu.
  HMENU help = nullptr;
  int position = -1;
  ASSERT_TRUE(client::FindMenuItem(window->menu(), ID_CHECK_UPDATES, &help, &position));
  // The track's own item takes position 0 of the Help submenu and pushes the update check to 1; in
  // the popup's menu below it stays at 0.
  EXPECT_EQ(position, 1);
  auto tester = OpenPopup(orvik::kApiTesterUrl, orvik::WindowKindApiTester);
  ASSERT_TRUE(tester);
  EXPECT_FALSE(GetSubMenu(GetSubMenu(tester->menu(), 0), 2));
  ASSERT_TRUE(client::FindMenuItem(tester->menu(), ID_CHECK_UPDATES, &help, &position));
  EXPECT_EQ(position, 0);
}

// Works on a freshly loaded menu for each track and needs no window or context, so tracks other
// than the one built in can be tried.
TEST(RootWindowMenuTest, ReleaseTrackItemGoesAboveTheUpdateCheck) {
  const struct {
    const char* track;
    UINT first;  // the Help submenu's first item afterwards
    const wchar_t* text;
  } cases[] = {
      {"prod", ID_JOIN_BETA, L"Join the orvik Beta..."},
      {"beta", ID_LEAVE_BETA, L"Leave the orvik Beta..."},
      {"qa", ID_OPEN_API_TESTER, L"Open Hybrid API Tester"},
      {"uat", ID_OPEN_API_TESTER, L"Open Hybrid API Tester"},
      {"nightly", ID_CHECK_UPDATES, L"Check for updates..."},
  };
  for (const auto& c : cases) {
    HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_TRUE(menu);
    client::AddReleaseTrackMenuItems(menu, c.track);
    // Help is the item at position 10 of the first submenu. Positions shift when items are added
    // to the resource, so this number has to follow such a change.
    HMENU help = GetSubMenu(GetSubMenu(menu, 0), 10);
    ASSERT_TRUE(help) << c.track;
    EXPECT_EQ(GetMenuItemID(help, 0), c.first) << c.track;
    wchar_t text[64] = {};
    GetMenuStringW(help, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, c.text) << c.track;
    // Help starts with 6 items and a known track adds one on top, giving 7. An unknown track such
    // as nightly adds nothing, so the update check stays first.
    EXPECT_EQ(GetMenuItemCount(help), c.first == ID_CHECK_UPDATES ? 6 : 7) << c.track;
    // A menu that belongs to no window is not freed by the system while the program runs, so each
    // round destroys its own.
    DestroyMenu(menu);
  }
}

// Puts the ID 7 both in the outer menu and in a submenu at its end. The search must start at that
// last item, go into it and return the inner one, so the result shows the order as well as the
// match.
TEST(RootWindowMenuTest, FindMenuItemSearchesFromTheLastItemAndIntoSubmenusFirst) {
  HMENU inner = CreatePopupMenu();
  AppendMenuW(inner, MF_STRING, 8, L"other");
  AppendMenuW(inner, MF_STRING, 7, L"inner seven");
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 7, L"outer seven");
  AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(inner), L"sub");
  HMENU found = nullptr;
  int position = 0;
  ASSERT_TRUE(client::FindMenuItem(menu, 7, &found, &position));
  EXPECT_EQ(found, inner);
  EXPECT_EQ(position, 1);
  ASSERT_TRUE(client::FindMenuItem(menu, 8, &found, &position));
  EXPECT_EQ(found, inner);
  EXPECT_EQ(position, 0);
  // A miss also resets the outputs: the handle and position left by the search for 8 must not
  // survive. A null menu is accepted and counts as a miss.
  EXPECT_FALSE(client::FindMenuItem(menu, 9, &found, &position));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(position, -1);
  EXPECT_FALSE(client::FindMenuItem(nullptr, 7, &found, &position));
  EXPECT_EQ(position, -1);
  // Destroys the inner menu as well, since it is attached as a submenu; a separate call for it
  // would be a second destroy.
  DestroyMenu(menu);
}

// Runs one window through the sizing calls, the show modes and the DPI changes. The minimum and
// the size carry over from step to step, so the order belongs to the expected values.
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
  // The width of 1000 is below the new minimum and grows to 1200; the height of 650 already
  // exceeds 600 and stays.
  window->SetMinimumSize(1200, 600);
  EXPECT_EQ(size(), std::make_pair(1200, 650));
  // Just the position is checked below, as the width of 1100 is less than the minimum of 1200 set
  // above.
  window->SetWindowBounds(40, 50, 1100, 700);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 50);

  // The rows are applied in turn to the same window, so each also tests the way out of the row
  // before: mode 2 has to leave the minimized state, and mode 7 has to undo the maximized one.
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
  // The first parameter carries the two axes' DPI in its low and high word, the second a pointer
  // to the suggested rectangle. SendMessageW is needed here: the rectangle is a local, and the
  // handler has read it by the time the call returns.
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  GetWindowRect(hwnd, &r);
  EXPECT_TRUE(EqualRect(&r, &suggested));
  RECT other{0, 0, 10, 10};
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 96), reinterpret_cast<LPARAM>(&other));
  GetWindowRect(hwnd, &r);
  // Still compared with the first rectangle: the message with 144 and 96 must not have moved the
  // window to the 10 x 10 one.
  EXPECT_TRUE(EqualRect(&r, &suggested));

  // At 144 DPI the scaled delta is truncated before it is added: 500 - 4.5 gives 496.
  wt::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 144}});
  window->ResizeTo(1000, 500);
  window->AdjustHeight(-3);
  EXPECT_EQ(size(), std::make_pair(1000, 496));
  // Truncation goes towards zero in both directions: 3 * 1.5 = 4.5 counts as 4, so 496 returns to
  // exactly 500. Rounding down would have given 495 on the way down and broken the round trip.
  window->AdjustHeight(3);
  EXPECT_EQ(size(), std::make_pair(1000, 500));
  wt::SetMonitors({});
}

// Uses the load helper where decoding needs the loop, and calls LoadImages directly where the
// answer must come before the call returns. The steps share one cache, so later ones build on the
// images and the failure stored earlier.
TEST_F(RootWindowTest, ImageCacheDecodesOnceAndKeepsFailures) {
  CefRefPtr<client::ImageCache> cache = manager_->GetImageCache();
  using Info = client::ImageCache::ImageInfo;
  // Turns the asynchronous load into a plain call by pumping until the callback has run. The
  // optional tells an answer that has not come yet from one that is empty. The callback has to
  // arrive on the UI thread.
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
  // Checked with no pumping in between, so the callback must have run inside LoadImages.
  EXPECT_TRUE(called);

  // The second picture cannot be loaded. Its entry is empty but keeps its place, so results match
  // requests by index.
  auto images = load({Info::Create2x("window_icon"), Info::Create1x("gif", "picture.gif", false)});
  ASSERT_EQ(images.size(), 2u);
  ASSERT_TRUE(images[0]);
  EXPECT_TRUE(images[0]->HasRepresentation(1.0f));
  EXPECT_TRUE(images[0]->HasRepresentation(2.0f));
  // The width is counted in density-independent pixels, so an image that also has a 2x picture
  // still reports 16.
  EXPECT_EQ(images[0]->GetWidth(), 16u);
  EXPECT_FALSE(images[1]);
  // Cached: the same image, and the failed id stays empty without force reload.
  EXPECT_TRUE(cache->GetCachedImage("window_icon")->IsSame(images[0]));
  // The flag is reset because it is still true from the first call and would hide a callback that
  // did not run.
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
  // Without this flag the cached image would be returned, as the direct call above shows. The new
  // image must replace the old one under the same ID, and that is what the last check looks up.
  reload.force_reload = true;
  auto reloaded = load({reload});
  ASSERT_TRUE(reloaded[0]);
  EXPECT_FALSE(reloaded[0]->IsSame(images[0]));
  EXPECT_TRUE(cache->GetCachedImage("window_icon")->IsSame(reloaded[0]));
}

TEST(ResourceUtilTest, EmbeddedFilesStringsAndNames) {
  // Names are matched with their case: logo.png gives its ID, while Logo.png is unknown and gives
  // 0.
  EXPECT_EQ(client::ResourceIdForName("logo.png"), 1004);
  EXPECT_EQ(client::ResourceIdForName("Logo.png"), 0);
  EXPECT_EQ(client::ResourceIdForName("xmlhttprequest.html"), 1023);
  std::string bytes = "unchanged";
  EXPECT_FALSE(client::LoadEmbeddedResourceText("nothing.png", bytes));
  // A failed load leaves the caller's string alone, so a default placed there beforehand survives.
  EXPECT_EQ(bytes, "unchanged");
  ASSERT_TRUE(client::LoadEmbeddedResourceText("menu_icon.2x.png", bytes));
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));  // binary-safe
  EXPECT_EQ(client::LoadResourceString(103), L"orvik");
  EXPECT_EQ(client::LoadResourceString(2021), L"");  // the mini remote's title is not in the table
}

// Runs the modal dialog twice, once ended by its button and once by a close request. The handler
// does its work while the dialog is open and the test's own call is still waiting.
TEST_F(RootWindowTest, AboutDialogShowsTheVersionAndEndsWithItsButton) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  std::wstring version_text;
  bool owner_disabled = false;
  // The sending call below does not return until the dialog has ended, so what needs an open
  // dialog is read in here. IDOK is posted and not sent, so the handler can finish before the
  // dialog closes.
  wt::SetDialogHandler([&](HWND dialog, int template_id) {
    EXPECT_EQ(template_id, IDD_ABOUTBOX);
    wchar_t text[256] = {};
    GetDlgItemTextW(dialog, IDC_ABOUT_VERSION, text, 256);
    version_text = text;
    // Must be read while the dialog is open: afterwards the owner is enabled again, which is
    // checked separately.
    owner_disabled = !IsWindowEnabled(window->GetWindowHandle());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, IDM_ABOUT, 0);
  // The handler holds references to this test's locals, so it is removed once the dialog is gone.
  wt::SetDialogHandler(nullptr);
  std::wstring expected = L"orvik, version " + orvik::GetExecutableVersion().ToString() + L" - 131";
  if (!orvik::ReleaseDisplayName.empty()) expected += L" (" + orvik::ReleaseDisplayName + L")";
  EXPECT_EQ(version_text, expected);
  EXPECT_TRUE(owner_disabled);  // modal to the window
  EXPECT_TRUE(IsWindowEnabled(window->GetWindowHandle()));
  // Closed by the person (the window manager's close): the dialog ends as cancelled and the
  // window goes on.
  wt::SetDialogHandler([](HWND dialog, int) { PostMessageW(dialog, WM_CLOSE, 0, 0); });
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, IDM_ABOUT, 0);
  wt::SetDialogHandler(nullptr);
  EXPECT_TRUE(IsWindow(window->GetWindowHandle()));
}

// Compares counts after three open and close rounds with counts taken after a first one. Things
// that are created once and kept therefore do not look like leaks, while a leak per round would
// show up three times over.
TEST_F(RootWindowTest, RepeatedOpenAndCloseLeavesNoWindowsTimersOrDrawingObjects) {
  // Warm up once: classes, the shared request context, the hidden popup parent (kept by the
  // manager) and the stand-ins' caches.
  ASSERT_TRUE(OpenMain());
  ASSERT_TRUE(OpenPopup(orvik::kBroadcastWindowUrl, orvik::WindowKindBroadcast));
  manager_->CloseAllWindows(false);
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  // The condition can't come true, so the loop runs for the whole time given and leftover cleanup
  // gets done before the counts are taken. The same wait precedes the final counts.
  RunUiUntil([] { return false; }, 100);
  const std::size_t windows = wt::LiveWindowCount(), gdi = wt::LiveGdiObjects(), timers = wt::ArmedTimerCount();
  for (int i = 0; i < 3; ++i) {
    auto window = OpenMain();
    ASSERT_TRUE(window);
    auto broadcast = OpenPopup(orvik::kBroadcastWindowUrl, orvik::WindowKindBroadcast);
    ASSERT_TRUE(broadcast);
    EXPECT_GT(wt::ArmedTimerCount(), timers);  // the broadcast hover timer
    window->CloseWindow(false);
    // Closing the main window takes the broadcast window along. The two references held by this
    // round end with the loop body, before the counts are compared.
    ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  }
  RunUiUntil([] { return false; }, 100);
  EXPECT_EQ(wt::LiveWindowCount(), windows);
  EXPECT_EQ(wt::LiveGdiObjects(), gdi);
  EXPECT_EQ(wt::ArmedTimerCount(), timers);
}

// The test keeps its reference while the native window goes, which is how a late caller would meet
// the object.
TEST_F(RootWindowTest, OperationsOnADestroyedWindowDoNothing) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  HWND hwnd = window->GetWindowHandle();
  // Messages and a deep link queued for the window before it goes.
  PostMessageW(hwnd, WM_COMMAND, ID_FILE_RELOAD, 0);
  // Queued but not yet dispatched when the window is destroyed; the last line checks that its
  // token did not reach the page as a login_message.
  window->HandleDeepLink(L"orvik-hybrid:token=late");
  window->CloseWindow(true);
  // Holds directly after the call, without pumping: closing with true destroys the native window
  // at once and clears the stored handle.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(window->GetWindowHandle(), nullptr);
  // From here on the calls meet a null handle. They have to return quietly, and the loop
  // afterwards has to bring the manager's count to zero.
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

namespace {

// UTF-16LE build information with a byte-order mark, as the update server sends it.
std::string BuildInfo(orvik::AppVersion v, const std::string& file) {
  // The file name goes into the JSON without escaping, so it must be plain ASCII without quotes or
  // backslashes.
  const std::string ascii = R"({"build":{"Major":)" + std::to_string(v.major) + R"(,"Minor":)" +
                            std::to_string(v.minor) + R"(,"Build":)" + std::to_string(v.build) + R"(,"Revision":)" +
                            std::to_string(v.revision) + R"(},"fileName":")" + file + R"("})";
  // FF FE is the little-endian mark. Below it each character gets a zero high byte, so { becomes
  // 7B 00; that is right for ASCII text and nothing beyond it.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The main window against an update server on loopback HTTPS that publishes signed installers.
class RootWindowUpdateTest : public RootWindowTest {
 protected:
  // The base SetUp starts the context, so it comes last: the server's name, the trusted
  // certificate, the redirect and the recording of message boxes have to be in place before a
  // window makes its first update check.
  void SetUp() override {
    setenv("ORVIK_UPDATE_SERVER_HOST", "updates.orvik.test", 1);
    setenv("ORVIK_UPDATE_PUBLISHER_NAME", "orvik Publisher", 1);
    authority_.WriteCertificate(logs_.path() / "ca.pem");
    setenv("ORVIK_TRUSTED_ROOTS", (logs_.path() / "ca.pem").c_str(), 1);
    winstub::testing::SetInternetTestAuthority((logs_.path() / "ca.pem").string());
    // Requests for this host on the HTTPS port go to the loopback server's own port, so the
    // program can keep using the public form of the address.
    winstub::testing::RedirectInternetHost(L"updates.orvik.test", INTERNET_DEFAULT_HTTPS_PORT, updates_.port());
    std::filesystem::create_directories(logs_.path() / "tmp");
    const char* tmpdir = std::getenv("TMPDIR");
    old_tmpdir_ = tmpdir ? tmpdir : "";
    // Moves the temporary folder into the test's own directory; the downloaded installer is looked
    // for there later.
    setenv("TMPDIR", (logs_.path() / "tmp").c_str(), 1);
    winstub::ResetShell();
    winstub::SetShellRecording(true);
    winstub::testing::ClearMessageBoxCalls();
    winstub::testing::RecordMessageBoxes(true);
    RootWindowTest::SetUp();
  }
  // The context stops first, while the redirect and the certificate are still in force, and the
  // process-wide settings are undone afterwards.
  void TearDown() override {
    RootWindowTest::TearDown();
    winstub::ResetShell();
    winstub::testing::ClearMessageBoxCalls();
    winstub::testing::RecordMessageBoxes(false);
    winstub::testing::ClearInternetRedirects();
    winstub::testing::SetInternetTestAuthority(std::nullopt);
    for (const char* name : {"ORVIK_UPDATE_SERVER_HOST", "ORVIK_UPDATE_PUBLISHER_NAME", "ORVIK_TRUSTED_ROOTS"})
      unsetenv(name);
    if (old_tmpdir_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
  }
  // Build information and a signed installer of `version` in `channel`.
  void Publish(const std::string& channel, orvik::AppVersion version) {
    // Serves three files under the channel's folder, and a second call for a channel has to
    // replace the first, as OpenMainThenPublishNewer relies on it for prod. The signature is made
    // here over the installer's bytes as they are now, so installer_ must not change after
    // publishing.
    const std::string base = "/windows-hybrid/" + channel + "/";
    updates_.Serve(base + "build-info.json", LoopbackHttpServer::Response{200, "application/json",
                                                                          BuildInfo(version, "setup.exe"), {}});
    updates_.Serve(base + "setup.exe", [this](const LoopbackHttpServer::Request&) {
      // A held installer waits (boundedly) until the test lets it go.
      std::unique_lock<std::mutex> lock(hold_mutex_);
      // Set before the wait, so the test can learn that a download has reached the server while it
      // is still held. Waiting releases the mutex, which lets Hold and InstallerRequested in; the
      // limit of 20 seconds keeps a failed test from blocking the server.
      installer_requested_ = true;
      hold_cv_.notify_all();
      hold_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !hold_; });
      return LoopbackHttpServer::Response{200, "application/octet-stream", installer_, {}};
    });
    updates_.Serve(base + "setup.exe.p7s",
                   LoopbackHttpServer::Response{200, "application/octet-stream",
                                                orvik::testing::SignDetached(authority_.IssueSigner("orvik Publisher"),
                                                                             installer_),
                                                {}});
  }
  // Holding also forgets earlier requests, so a later InstallerRequested means a new download.
  // Letting go leaves the mark as it is and wakes the waiting request.
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(hold_mutex_);
    hold_ = hold;
    if (hold) installer_requested_ = false;
    hold_cv_.notify_all();
  }
  bool InstallerRequested() {
    std::lock_guard<std::mutex> lock(hold_mutex_);
    return installer_requested_;
  }
  // The main window, opened while the server has nothing newer; then a newer build in `channel`.
  CefRefPtr<client::RootWindowWin> OpenMainThenPublishNewer(const std::string& channel) {
    // The window checks for updates by itself when it is created. Publishing the current version
    // first keeps that check silent, so the message boxes seen later come from the test's own
    // commands.
    Publish("prod", orvik::GetExecutableVersion());
    auto window = OpenMain();
    Publish(channel, Newer());
    return window;
  }
  static orvik::AppVersion Newer() {
    orvik::AppVersion v = orvik::GetExecutableVersion();
    ++v.major;
    return v;
  }
  // Lists the boxes in the order shown since the last clearing, so comparing the whole vector also
  // rules out extra ones.
  std::vector<std::wstring> Captions() const {
    std::vector<std::wstring> captions;
    for (const auto& box : winstub::testing::MessageBoxCalls()) captions.push_back(box.caption);
    return captions;
  }
  bool Prompted(const std::wstring& text) const {
    for (const auto& box : winstub::testing::MessageBoxCalls())
      if (box.text == text) return true;
    return false;
  }

  // The offer to download and the offer to install share the caption "New version available", so
  // the text is what tells them apart.
  static constexpr const wchar_t* kInstallPrompt =
      L"The latest version has finished downloading.\nDo you wish to install now?";
  orvik::testing::TestCertificateAuthority authority_;
  // Built from authority_, which therefore has to stay declared above it: members are constructed
  // in the order of their declaration.
  LoopbackHttpServer updates_{authority_, {"updates.orvik.test"}};
  std::string installer_ = std::string(1025 * 8, 'i');
  std::string old_tmpdir_;
  std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  bool hold_ = false;
  bool installer_requested_ = false;
};

TEST_F(RootWindowUpdateTest, OnlyTheMenuCheckSaysThatThereIsNoUpdate) {
  Publish("prod", orvik::GetExecutableVersion());
  auto window = OpenMain();
  ASSERT_TRUE(window);
  // The silent check at creation asked the server and said nothing.
  EXPECT_GE(updates_.requests().size(), 1u);
  // The first request is for the build information in prod, which is the window's own check and
  // not one made by the test.
  EXPECT_EQ(updates_.requests()[0].path, "/windows-hybrid/prod/build-info.json");
  EXPECT_TRUE(Captions().empty());
  winstub::testing::QueueMessageBoxAnswer(IDOK);
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_CHECK_UPDATES, 0);
  ASSERT_EQ(Captions(), std::vector<std::wstring>{L"You are up to date"});
  EXPECT_EQ(winstub::testing::MessageBoxCalls()[0].text, L"You are up to date.\nNo new versions available.");
  EXPECT_EQ(winstub::testing::MessageBoxCalls()[0].type, static_cast<UINT>(MB_ICONINFORMATION));
  EXPECT_FALSE(window->update_dialog());
}

// Walks the whole path: declined offer, accepted download held at the server, finished download
// with the install declined, and at last an accepted install.
TEST_F(RootWindowUpdateTest, DownloadShowsProgressThenOffersTheInstallerAndInstallingCloses) {
  auto window = OpenMainThenPublishNewer("prod");
  ASSERT_TRUE(window);
  HWND hwnd = window->GetWindowHandle();

  // Declined at first: nothing is downloaded.
  winstub::testing::QueueMessageBoxAnswer(IDNO);
  SendMessageW(hwnd, WM_COMMAND, ID_CHECK_UPDATES, 0);
  EXPECT_EQ(Captions(), std::vector<std::wstring>{L"New version available"});
  EXPECT_FALSE(window->update_dialog());

  // Accepted, with the installer held: the progress dialog shows, and a second check only
  // brings it forward.
  Hold(true);
  winstub::testing::ClearMessageBoxCalls();
  // Answers are used in the order in which the boxes appear. The first accepts the download within
  // the command below; the second waits for the install prompt, which comes up later while the
  // loop runs.
  winstub::testing::QueueMessageBoxAnswer(IDYES);
  winstub::testing::QueueMessageBoxAnswer(IDNO);  // the install prompt
  SendMessageW(hwnd, WM_COMMAND, ID_CHECK_UPDATES, 0);
  HWND dialog = window->update_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(IsWindowVisible(dialog));
  wchar_t caption[64] = {};
  GetWindowTextW(dialog, caption, 64);
  EXPECT_STREQ(caption, L"orvik update");
  HWND bar = GetDlgItem(dialog, IDC_UPDATE_PROGRESS);
  ASSERT_TRUE(bar);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
  // From here the download is known to be waiting at the server, so the dialog can be examined
  // without the bar moving on by itself.
  ASSERT_TRUE(RunUiUntil([&] { return InstallerRequested(); }, 20000));
  // Half way, the bar's left half is filled in the dialog's picture.
  SendMessageW(bar, PBM_SETPOS, 50, 0);
  RECT dialog_rect, bar_rect;
  GetWindowRect(dialog, &dialog_rect);
  GetWindowRect(bar, &bar_rect);
  const auto picture = wt::CaptureWindow(dialog);
  const int y = (bar_rect.top + bar_rect.bottom) / 2 - dialog_rect.top;
  // The samples lie at a quarter and three quarters of the bar, well away from the edge of the
  // fill at position 50.
  EXPECT_EQ(picture.Rgb(bar_rect.left + Width(bar_rect) / 4 - dialog_rect.left, y), 0x06B025u);
  EXPECT_EQ(picture.Rgb(bar_rect.left + Width(bar_rect) * 3 / 4 - dialog_rect.left, y), 0xE6E6E6u);
  SendMessageW(hwnd, WM_COMMAND, ID_CHECK_UPDATES, 0);
  // Still the one box from accepting the download: the second command neither asked again nor
  // replaced the dialog.
  EXPECT_EQ(Captions().size(), 1u);
  EXPECT_EQ(window->update_dialog(), dialog);
  Hold(false);

  // Finished: the dialog closes at 100 and the install prompt follows; declined, the window stays.
  ASSERT_TRUE(RunUiUntil([&] { return Prompted(kInstallPrompt); }, 20000));
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 100);
  EXPECT_TRUE(winstub::TakeShellExecuteCalls().empty());
  EXPECT_TRUE(IsWindow(hwnd));
  const std::filesystem::path installer = logs_.path() / "tmp" / "setup.exe";
  // Declining the install leaves the complete file on disk with the bytes that were served.
  EXPECT_EQ(orvik::testing::ReadFile(installer), installer_);

  // Installing starts the verified file and closes the application.
  winstub::testing::ClearMessageBoxCalls();
  // Two answers again: the check starts over with its offer, and the install prompt follows the
  // download.
  winstub::testing::QueueMessageBoxAnswer(IDYES);
  winstub::testing::QueueMessageBoxAnswer(IDYES);
  SendMessageW(hwnd, WM_COMMAND, ID_CHECK_UPDATES, 0);
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }, 20000));
  auto calls = winstub::TakeShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, L"open");
  // Started from the temporary folder chosen in SetUp. The window count reached zero before, so
  // the program closed without a further step from the test.
  EXPECT_EQ(calls[0].file, installer.wstring());
  EXPECT_EQ(calls[0].show_command, SW_SHOW);
}

// Cancels a download that the server is still holding, then runs a second one to the end and
// counts the boxes of both.
TEST_F(RootWindowUpdateTest, ClosingTheProgressDialogCancelsTheDownload) {
  auto window = OpenMainThenPublishNewer("prod");
  ASSERT_TRUE(window);
  HWND hwnd = window->GetWindowHandle();
  Hold(true);
  winstub::testing::QueueMessageBoxAnswer(IDYES);
  SendMessageW(hwnd, WM_COMMAND, ID_CHECK_UPDATES, 0);
  HWND dialog = window->update_dialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(RunUiUntil([&] { return InstallerRequested(); }, 20000));
  SendMessageW(dialog, WM_CLOSE, 0, 0);
  // Closing hides the dialog. A new one takes its place at the next download, and the old handle
  // is checked again further down.
  EXPECT_FALSE(IsWindowVisible(dialog));
  // Lets the server finish the held request, so the cancelled download is not stuck waiting for
  // it.
  Hold(false);

  // The next download starts only once the cancelled one has ended; only it offers an installer.
  winstub::testing::QueueMessageBoxAnswer(IDYES);
  winstub::testing::QueueMessageBoxAnswer(IDNO);
  SendMessageW(hwnd, WM_COMMAND, ID_CHECK_UPDATES, 0);
  ASSERT_TRUE(RunUiUntil([&] { return Prompted(kInstallPrompt); }, 20000));
  // Two offers and one install prompt. A fourth box would mean that the cancelled download had
  // offered its installer too.
  EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"New version available", L"New version available",
                                                    L"New version available"}));
  EXPECT_FALSE(IsWindow(dialog));  // the first dialog went when the second came
  EXPECT_TRUE(IsWindow(hwnd));
}

// The newer build exists in beta alone while prod stays at the current version, so an installer
// can only come from the other channel.
TEST_F(RootWindowUpdateTest, JoiningTheBetaDownloadsItsInstaller) {
  auto window = OpenMainThenPublishNewer("beta");
  ASSERT_TRUE(window);
  HWND hwnd = window->GetWindowHandle();
  // Declined: nothing happens.
  winstub::testing::QueueMessageBoxAnswer(IDNO);
  SendMessageW(hwnd, WM_COMMAND, ID_JOIN_BETA, 0);
  ASSERT_EQ(Captions(), std::vector<std::wstring>{L"Join the orvik Beta?"});
  EXPECT_EQ(winstub::testing::MessageBoxCalls()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_FALSE(window->update_dialog());

  winstub::testing::QueueMessageBoxAnswer(IDYES);
  // Two answers suffice: the question about joining takes the place of the offer to download, and
  // the install prompt follows.
  winstub::testing::QueueMessageBoxAnswer(IDNO);
  SendMessageW(hwnd, WM_COMMAND, ID_JOIN_BETA, 0);
  EXPECT_TRUE(window->update_dialog());
  ASSERT_TRUE(RunUiUntil([&] { return Prompted(kInstallPrompt); }, 20000));
  bool beta_installer = false;
  // Looks through all requests, because the window's own check of prod comes first in the list.
  for (const auto& request : updates_.requests()) beta_installer |= request.path == "/windows-hybrid/beta/setup.exe";
  EXPECT_TRUE(beta_installer);

  // Leaving asks with its own question.
  winstub::testing::ClearMessageBoxCalls();
  winstub::testing::QueueMessageBoxAnswer(IDNO);
  SendMessageW(hwnd, WM_COMMAND, ID_LEAVE_BETA, 0);
  ASSERT_EQ(Captions(), std::vector<std::wstring>{L"Leave the orvik Beta?"});
  EXPECT_EQ(winstub::testing::MessageBoxCalls()[0].text, L"Leave the orvik Beta?");
}

}  // namespace

namespace {

// The page's answer in the form the report expects. The four values are distinct, so each line of
// the report can be traced to its member.
constexpr char kUserInfo[] =
    R"({"user_id":"u-1","user_email":"a@example.com","video_device":"Cam One","audio_device":"Mic One"})";

// Three outcomes can be told apart: a marker text when the clipboard cannot be opened, an empty
// string when there is no Unicode text or its size is wrong, and otherwise the text.
std::wstring ClipboardText() {
  if (!OpenClipboard(nullptr)) return L"<not open>";
  std::wstring text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
    // The size counts the terminating null: the text ab takes 6 bytes, so count is 3, the last
    // character is the null and the length is 2.
    const std::size_t count = GlobalSize(data) / sizeof(wchar_t);
    // Exactly the report and its terminating null.
    if (chars && count > 0 && chars[count - 1] == L'\0' && std::wstring(chars).size() == count - 1) text = chars;
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

// Splits the round trip in two. The menu command proves that the question to the page is pending,
// and the answers are then passed to CopySystemReport directly, good ones first and bad ones
// after.
TEST_F(RootWindowTest, AboutDialogCopiesTheSystemReportAndBadAnswersAreLogged) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  auto registry = context_->GetPendingScriptResults();
  ASSERT_TRUE(registry);
  const std::size_t pending = registry->PendingCount();
  // The dialog's context menu asks the page for the user information.
  wt::SetDialogHandler([&](HWND dialog, int) {
    // Set before the right click, which opens the menu while it is being handled. IDOK is posted
    // afterwards to end the modal dialog.
    wt::SetNextMenuCommand(ID_COPY_SYSTEM_REPORT);
    SendMessageW(dialog, WM_RBUTTONDOWN, 0, MAKELPARAM(20, 20));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, IDM_ABOUT, 0);
  wt::SetDialogHandler(nullptr);
  // Compared with the count taken before, since the registry may already hold other evaluations.
  EXPECT_EQ(registry->PendingCount(), pending + 1);

  window->CopySystemReport(orvik::Utf8ToWide(kUserInfo));
  const std::wstring text = ClipboardText();
  for (const wchar_t* part : {L"Id: u-1\n", L"Email: a@example.com\n", L"Active Camera: Cam One\n",
                              L"Active Microphone: Mic One\n"})
    EXPECT_NE(text.find(part), std::wstring::npos) << orvik::WideToUtf8(part);
  EXPECT_EQ(text.back(), L'\n');  // the report's own last character
  // Missing members are empty.
  window->CopySystemReport(L"{}");
  EXPECT_NE(ClipboardText().find(L"Id: \nEmail: \n"), std::wstring::npos);

  // Added to the context's own logger, so it has to be the last sink again when pop_back removes
  // it below.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  context_->GetLogger()->sinks().push_back(sink);
  // The first answer cannot be parsed. The other two are valid JSON of the wrong shape, an array
  // and a number where text is expected, and have to be logged as type errors instead of escaping
  // as exceptions.
  const struct {
    const wchar_t* answer;
    const char* logged;
  } failures[] = {
      {L"not json", "Unable to copy system report. Parse error: "},
      {L"[1, 2]", "Unable to copy system report. Type error: "},
      {L"{\"user_id\": 5}", "Unable to copy system report. Type error: "},
  };
  for (const auto& failure : failures) {
    window->CopySystemReport(failure.answer);
    auto lines = sink->last_raw(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    const std::string payload(lines[0].payload.begin(), lines[0].payload.end());
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(payload.rfind(failure.logged, 0), 0u) << payload;
    EXPECT_GT(payload.size(), std::strlen(failure.logged));  // with the reader's text
  }
  // The clipboard still has the report made from the empty object, so a bad answer does not clear
  // or overwrite it.
  EXPECT_NE(ClipboardText().find(L"Id: \n"), std::wstring::npos);  // left as it was
  context_->GetLogger()->sinks().pop_back();

  // The page never answered: closing its browser drops the evaluation and the window it holds.
  EXPECT_GT(registry->PendingCount(), 0u);
  // The test gives up its own reference first, so that the object's release depends on the manager
  // and the pending evaluation.
  window = nullptr;
  manager_->CloseAllWindows(true);
  ASSERT_TRUE(RunUiUntil([&] { return manager_->WindowCount() == 0; }));
  EXPECT_EQ(registry->PendingCount(), 0u);
}

// Takes the same two halves as the copy test: the command leaves an evaluation pending, and
// ExportLogs is then called with chosen answers for a cancelled, a successful and a malformed run.
TEST_F(RootWindowTest, SavedLogsHoldTheReportAndLeaveNoReportBehind) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  winstub::ResetShell();
  winstub::SetShellRecording(true);
  auto registry = context_->GetPendingScriptResults();
  const std::size_t pending = registry->PendingCount();
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_SAVE_LOGS, 0);
  EXPECT_EQ(registry->PendingCount(), pending + 1);

  const std::filesystem::path report = ToFsPath(std::wstring_view(orvik::GetSystemReportPath()));
  // Cancelled: nothing is written.
  winstub::QueueSaveDialogAnswer(std::nullopt);
  window->ExportLogs(orvik::Utf8ToWide(kUserInfo));
  // Taking the calls also empties the record, so the later count of one refers to the second
  // export alone.
  auto dialogs = winstub::TakeSaveDialogCalls();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].initial_file, L"orvik_logs");
  EXPECT_EQ(dialogs[0].default_extension, L"tar.gz");
  EXPECT_FALSE(std::filesystem::exists(report));
  EXPECT_TRUE(winstub::TakeRevealCalls().empty());

  // Chosen: the archive holds the report, which is gone from the logs folder; the folder opens.
  const std::filesystem::path archive = logs_.path() / "saved.tar.gz";
  winstub::QueueSaveDialogAnswer(archive.wstring());
  window->ExportLogs(orvik::Utf8ToWide(kUserInfo));
  ASSERT_TRUE(std::filesystem::exists(archive));
  EXPECT_FALSE(std::filesystem::exists(report));
  const std::filesystem::path out = logs_.path() / "out";
  std::filesystem::create_directories(out);
  // Names the one file to extract, so tar fails if the archive does not hold it at its top level.
  // The quotes keep paths with spaces whole.
  ASSERT_EQ(0, std::system(("tar -xzf '" + archive.string() + "' -C '" + out.string() + "' SystemReport.log").c_str()));
  const std::string saved = orvik::testing::ReadFile(out / "SystemReport.log");
  EXPECT_NE(saved.find("Email: a@example.com"), std::string::npos);
  EXPECT_EQ(winstub::TakeRevealCalls().size(), 1u);
  EXPECT_EQ(winstub::TakeSaveDialogCalls().size(), 1u);

  // An answer that is not JSON is logged; no dialog is shown.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
  context_->GetLogger()->sinks().push_back(sink);
  // No dialog answer is queued: the text has to be rejected before the person is asked for a place
  // to save.
  window->ExportLogs(L"{broken");
  auto lines = sink->last_formatted(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Unable to save zip file. Exception: "), std::string::npos) << lines[0];
  EXPECT_TRUE(winstub::TakeSaveDialogCalls().empty());
  context_->GetLogger()->sinks().pop_back();
  winstub::ResetShell();
}

TEST_F(RootWindowTest, WithoutNonClientScalingTheChildrenGetDpiMessages) {
  wt::SetNonClientDpiScalingSupported(false);
  auto window = OpenMain();
  // Switched back before the assertion, so a window that fails to open does not leave the setting
  // off for later tests. The popup opened afterwards shows the normal case.
  wt::SetNonClientDpiScalingSupported(true);
  ASSERT_TRUE(window);
  EXPECT_TRUE(wt::ChildWindowDpiMessageEnabled(window->GetWindowHandle()));
  auto tester = OpenPopup(orvik::kApiTesterUrl, orvik::WindowKindApiTester);
  ASSERT_TRUE(tester);
  EXPECT_FALSE(wt::ChildWindowDpiMessageEnabled(tester->GetWindowHandle()));
}

}  // namespace

namespace {

// The commands do not act in the native window alone but go through the page, so the page served
// here has to supply the function that opens the broadcast window.
TEST_F(RootWindowTest, SpeakerNotesAndBroadcastCommandsAskTheMainApplication) {
  // Replaces the page before OpenMain loads it. Calling gApp.openBroadcastWindow opens the
  // broadcast URL through window.open, the same way OpenPopup does.
  server_.Serve("/app.html", LoopbackHttpServer::Response{
                                 200, "text/html",
                                 std::string("<html><title>app</title><script>var gApp = {openBroadcastWindow: "
                                             "function() { window.open('") +
                                     orvik::kBroadcastWindowUrl + "'); }};</script></html>",
                                 {}});
  auto window = OpenMain();
  ASSERT_TRUE(window);
  renderer_->Clear();
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_SHOW_SPEAKER_NOTES, 0);
  EXPECT_TRUE(RunUiUntil([&] {
    for (const auto& r : renderer_->received())
      if (r.name == "launch_url") return true;
    return false;
  }));
  SendMessageW(window->GetWindowHandle(), WM_COMMAND, ID_SHOW_BROADCAST_WINDOW, 0);
  EXPECT_TRUE(RunUiUntil([&] { return Loaded(orvik::WindowKindBroadcast); }));
}

// Reloads the page once without and once with an open remote. Opening itself also tells the page,
// so the test must separate that message from the one that follows a finished load.
TEST_F(RootWindowTest, AMainPageLoadedWhileTheMiniRemoteIsOpenIsToldItIsShown) {
  auto window = OpenMain();
  ASSERT_TRUE(window);
  std::shared_ptr<orvik::MiniRemoteHandler> handler = context_->GetMiniRemoteHandler();
  ASSERT_TRUE(handler);
  constexpr char kShown[] = "VuroveRudizu.remote_visible = true;";
  // Whether the main page was told after the last finished load's getWebAppVersion.
  auto told_after_load = [&] {
    // Order decides: the flag goes up at getWebAppVersion, and a script that sets remote_visible
    // counts only after it. Messages from pages other than app.html are skipped.
    bool loaded = false;
    for (const auto& r : renderer_->received()) {
      if (r.url.find("/app.html") == std::string::npos) continue;
      if (r.name == "getWebAppVersion") loaded = true;
      if (loaded && r.name == "execute_javascript" && !r.strings.empty() &&
          r.strings[0].find(kShown) != std::string::npos)
        return true;
    }
    return false;
  };
  // Clears the record before reloading, so the getWebAppVersion it waits for belongs to the new
  // load.
  auto reload = [&] {
    renderer_->Clear();
    window->GetBrowser()->Reload();
    return RunUiUntil([&] {
      for (const auto& r : renderer_->received())
        if (r.name == "getWebAppVersion") return true;
      return false;
    });
  };
  // Without an open remote a finished load tells nothing.
  ASSERT_TRUE(reload());
  EXPECT_FALSE(told_after_load());
  // The remote's window itself is not needed: the handler's open flag is what counts.
  handler->OnRemoteOpened(-7);
  // Waits for the message caused by opening, so that the next reload clears it away and cannot
  // mistake it for its own.
  ASSERT_TRUE(RunUiUntil([&] {
    for (const auto& r : renderer_->received())
      if (r.name == "execute_javascript" && !r.strings.empty() && r.strings[0].find(kShown) != std::string::npos)
        return true;
    return false;
  }));
  ASSERT_TRUE(reload());
  // The script may arrive after getWebAppVersion, where reload stops waiting, so this check keeps
  // pumping.
  EXPECT_TRUE(RunUiUntil(told_after_load));
  // Takes back the open state set by hand above before the context is stopped.
  handler->OnRemoteClosed();
}

}  // namespace
