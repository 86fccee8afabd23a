/*
 * Runs a native top-level window that hosts a CEF browser under a custom titlebar, for the main
 * window and for popups. A main window is created first and starts its browser in WM_CREATE; a
 * popup's browser starts under a temporary parent, and its native window follows once the browser
 * is ready. Messages go from WndProc through HandleMessage to layout, hit testing and menu
 * commands. Closing has two halves, browser and window, and the owner hears of the end when both
 * are gone. Deep links may arrive on another thread, so the handle, message ids and pending values
 * are guarded by mutexes.
 */
#include "browser/root_window_win.h"
#include "browser/views_root_window.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <commctrl.h>
#include <nlohmann/json.hpp>

#include <spdlog/spdlog.h>

#include "browser/app_constants.h"
#include "browser/app_controller.h"
#include "browser/app_paths.h"
#include "browser/app_settings.h"
#include "browser/app_version.h"
#include "include/cef_version.h"
#include "browser/release_track.h"
#include "browser/system_info.h"
#include "browser/web_client_url.h"

#include <shellapi.h>
#include "browser/main_context.h"
#include "browser/main_message_loop.h"
#include "browser/mini_remote_handler.h"
#include "browser/native_callback_registry.h"
#include "browser/root_window_menu.h"
#include "browser/resource.h"
#include "browser/root_window_manager.h"
#include "browser/temp_window_win.h"
#include "browser/util.h"
#include "browser/app_paths.h"
#include "browser/util_win.h"
#include "browser/window_prefs.h"
#include "include/base/cef_logging.h"
#include "include/cef_app.h"
#include "include/cef_command_line.h"
#include "include/views/cef_display.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {

// One window class serves the whole process. The flag needs no lock, as it is used on the CEF UI
// thread that CreateNativeWindow requires.
bool g_class_registered = false;

// The application logger's error line, or the browser log without one.
void LogAppError(const std::string& text) {
  MainContext* context = MainContext::Get();
  std::shared_ptr<spdlog::logger> logger = context ? context->GetLogger() : nullptr;
  if (logger)
    logger->error(text);
  else
    LOG(ERROR) << text;
}

// Alpha is dropped and the byte order turns round, since a COLORREF holds blue above green above
// red: 0xFF112233 becomes 0x00332211.
COLORREF ToColorRef(cef_color_t argb) {
  return RGB(CefColorGetR(argb), CefColorGetG(argb), CefColorGetB(argb));
}

// Returns the text from the first occurrence of the key up to the next '&' or the end. For
// "talk/42&token=abc" the key "token=" gives "abc" and "talk/" gives "42". A missing key and an
// empty value both give an empty string, which HandleDeepLink skips.
std::string GetLinkValue(const std::string& text, const std::string& key) {
  std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  std::string rest = text.substr(at + key.size());
  std::size_t amp = rest.find('&');
  return amp == std::string::npos ? rest : rest.substr(0, amp);
}

const wchar_t kParentWndProc[] = L"CefParentWndProc";
const wchar_t kDraggableRegion[] = L"CefDraggableRegion";

// Stands in front of a child window's own procedure and changes its answer in one case.
// HTTRANSPARENT makes Windows ask the window underneath in the same thread, so the root window's
// HitTest gets to see a point that a browser child covers.
LRESULT CALLBACK DraggableChildWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto previous = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kParentWndProc));
  auto region = reinterpret_cast<HRGN>(GetPropW(hwnd, kDraggableRegion));
  LRESULT result = previous ? CallWindowProcW(previous, hwnd, message, wparam, lparam)
                            : DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCHITTEST && result == HTCLIENT && region) {
    POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(hwnd, &pt);
    // The page's draggable area lets the root window answer HTCAPTION.
    if (PtInRegion(region, pt.x, pt.y)) return HTTRANSPARENT;
  }
  return result;
}

BOOL CALLBACK SubclassDraggableChild(HWND child, LPARAM lparam) {
  // Subclassing a child twice would store DraggableChildWndProc as its own previous procedure, and
  // forwarding would then recurse without end.
  if (GetPropW(child, kParentWndProc)) return TRUE;
  // SetWindowLongPtrW returns the previous value, so zero may mean failure or a real zero.
  // Clearing the last error first lets the next check tell them apart.
  SetLastError(0);
  LONG_PTR previous = SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DraggableChildWndProc));
  if (previous || GetLastError() == 0) {
    SetPropW(child, kParentWndProc, reinterpret_cast<HANDLE>(previous));
    // The child borrows this handle. OnDraggableRegionsChanged rewrites the same region in place,
    // so the handle must stay the same for as long as children are subclassed.
    SetPropW(child, kDraggableRegion, reinterpret_cast<HANDLE>(lparam));
  }
  return TRUE;
}

BOOL CALLBACK UnsubclassDraggableChild(HWND child, LPARAM) {
  if (HANDLE previous = GetPropW(child, kParentWndProc)) {
    SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    RemovePropW(child, kParentWndProc);
    RemovePropW(child, kDraggableRegion);
  }
  return TRUE;
}

}  // namespace

CefRefPtr<RootWindow> RootWindow::CreateInstance(bool use_views) {
  if (use_views) return new ViewsRootWindow();
  return new RootWindowWin();
}

CefRefPtr<RootWindow> RootWindow::GetForBrowser(int browser_id) {
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  return manager ? manager->FindWindowByBrowserId(browser_id) : nullptr;
}

RootWindowWin::RootWindowWin() {
  draggable_region_ = CreateRectRgn(0, 0, 0, 0);
  if (MainContext* context = MainContext::Get()) single_instance_ = context->GetSingleInstance();
  // The first window to find the slot free receives forwarded command lines. The flag remembers
  // the claim, so the destructor releases the slot only for the window that took it.
  if (single_instance_ && !single_instance_->HasCommandLineTarget()) {
    single_instance_->SetCommandLineTarget(this);
    command_line_target_ = true;
  }
}

RootWindowWin::~RootWindowWin() {
  if (updater_) updater_->CancelDownload();
  // A command line forwarded from now on must not reach this object.
  if (command_line_target_ && single_instance_) single_instance_->ClearCommandLineTarget(this);
  DeleteObject(draggable_region_);
  titlebar_.reset();
  browser_window_.reset();
  // The menu is loaded in OnCreate but never attached to the window, so DestroyWindow does not
  // free it. DestroyMenu also frees the inserted Performance submenu.
  if (menu_) DestroyMenu(menu_);
}

void RootWindowWin::Create(RootWindowOwner* owner, std::unique_ptr<WindowLaunchConfig> config,
                           const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> /*extra_info*/) {
  owner_ = owner;
  config_ = std::move(config);
  always_on_top_ = config_->always_on_top;
  browser_window_ = std::make_unique<BrowserWindowWin>(this, false, config_->url);
  if (CefCurrentlyOn(TID_UI)) {
    CreateOnUiThread(settings);
  } else {
    CefPostTask(TID_UI, base::BindOnce(&RootWindowWin::CreateOnUiThread, CefRefPtr<RootWindowWin>(this), settings));
  }
}

// Kind and ownership must be stored before CreateAsPopup runs, since it reads both to choose the
// topmost state, the aspect ratio and the saved bounds.
void RootWindowWin::CreateAsPopupOfKind(RootWindowOwner* owner, orvik::WindowKind kind, bool handler_flag,
                                        bool owned, const CefPopupFeatures& popup_features,
                                        CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                                        CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extra_info) {
  kind_ = kind;
  owned_ = owned;
  CreateAsPopup(owner, handler_flag, popup_features, window_info, client, settings, extra_info);
}

// Prepares a popup before its browser exists and creates no native window. The browser first gets
// the temporary window as parent; OnBrowserReady then creates the real window, and OnCreate shows
// the browser in it with ShowPopup.
void RootWindowWin::CreateAsPopup(RootWindowOwner* owner, bool handler_flag, const CefPopupFeatures& popup_features,
                                  CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                                  CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& /*extra_info*/) {
  CEF_REQUIRE_UI_THREAD();
  owner_ = owner;
  is_popup_ = true;
  if (!owned_) always_on_top_ = true;
  if (kind_ == orvik::WindowKindBroadcast) {
    aspect_ratio_ = 16.0 / 9.0;
    always_on_top_ = false;
  }
  CefRect bounds;
  bool have_saved = false;
  if (kind_ != orvik::WindowKindOwnedPopup) {
    cef_show_state_t state = CEF_SHOW_STATE_NORMAL;
    std::optional<CefRect> saved;
    if (orvik::WindowPrefs::LoadRestoreState(kind_, state, saved)) {
      initial_show_state_ = state;
      if (saved && !saved->IsEmpty()) {
        bounds = *saved;
        have_saved = true;
      }
    }
  }
  // Requested features count only if no usable bounds were saved, and each is taken on its own.
  // Width and height must both end up positive, or CreateNativeWindow falls back to its default
  // size.
  if (!have_saved) {
    if (popup_features.xSet) bounds.x = popup_features.x;
    if (popup_features.ySet) bounds.y = popup_features.y;
    if (popup_features.widthSet) bounds.width = popup_features.width;
    if (popup_features.heightSet) bounds.height = popup_features.height;
  }
  initial_bounds_ = CefDisplay::ConvertScreenRectToPixels(bounds);
  browser_settings_ = settings;
  browser_window_ = std::make_unique<BrowserWindowWin>(this, handler_flag, std::string());
  browser_window_->GetPopupConfig(TempWindowWin::GetWindowHandle(), window_info, client);
}

void RootWindowWin::CreateOnUiThread(const CefBrowserSettings& settings) {
  // Bounds from the launch configuration win and are used as they are. Saved ones were stored by
  // OnClose in density-independent units, so they are converted back to pixels. An empty saved
  // rectangle still passes on its show state.
  if (config_->bounds.width > 0 && config_->bounds.height > 0) {
    initial_bounds_ = config_->bounds;
    initial_show_state_ = config_->show_state;
  } else {
    cef_show_state_t state = CEF_SHOW_STATE_NORMAL;
    std::optional<CefRect> saved;
    if (orvik::WindowPrefs::LoadRestoreState(kind_, state, saved)) {
      initial_show_state_ = state;
      if (saved && !saved->IsEmpty()) initial_bounds_ = CefDisplay::ConvertScreenRectToPixels(*saved);
    }
  }
  CefRefPtr<RootWindowWin> self(this);
  bool hidden = config_->use_alt_bounds;
  auto create = [self, settings, hidden] { self->CreateNativeWindow(settings, hidden); };
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostCallback(base::OnceClosure(create));
  else
    CefPostTask(TID_UI, base::OnceClosure(create));
}

void RootWindowWin::RegisterRootClass() {
  if (g_class_registered) return;
  g_class_registered = true;
  cef_color_t background = 0xFFFFFFFF;
  if (MainContext* context = MainContext::Get()) background = context->GetBackgroundColor();
  std::wstring class_name = LoadResourceString(IDC_ORVIKDESKTOP);
  static std::wstring stored_name;
  stored_name = class_name;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(IDI_ORVIKDESKTOP));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = CreateSolidBrush(ToColorRef(background));
  wc.lpszClassName = stored_name.c_str();
  wc.hIconSm = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(IDI_SMALL));
  RegisterClassExW(&wc);
}

// Creates the window and brings it to its first visible state. Main windows get here from
// CreateOnUiThread, popups from OnBrowserReady. Whatever OnCreate reads, such as the browser
// settings, must be in place before CreateWindowExW, because WM_CREATE is handled inside that
// call.
void RootWindowWin::CreateNativeWindow(const CefBrowserSettings& settings, bool initially_hidden) {
  CEF_REQUIRE_UI_THREAD();
  std::wstring title = LoadResourceString(kind_ == orvik::WindowKindBroadcast    ? IDS_BROADCAST_TITLE
                                          : kind_ == orvik::WindowKindMiniRemote ? IDS_MINI_REMOTE_TITLE
                                                                                 : IDS_APP_TITLE);
  RegisterRootClass();
  {
    // HandleDeepLink reads these ids from the listener thread. Windows returns the same id for the
    // same string throughout a session.
    std::lock_guard<std::mutex> lock(deep_link_target_mutex_);
    args_login_message_id_ = RegisterWindowMessageW(L"singleton_login_args_cmd");
    args_join_meeting_message_id_ = RegisterWindowMessageW(L"singleton_join_meeting_args_cmd");
    args_import_template_message_id_ = RegisterWindowMessageW(L"singleton_import_template_args_cmd");
    args_launch_recording_for_edit_message_id_ = RegisterWindowMessageW(L"launch_recording_for_edit_args_cmd");
  }
  CHECK(args_login_message_id_);
  CHECK(args_join_meeting_message_id_);
  CHECK(args_import_template_message_id_);
  CHECK(args_launch_recording_for_edit_message_id_);
  download_complete_id_ = RegisterWindowMessageW(L"download_complete_cmd");
  CHECK(download_complete_id_);

  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  const bool no_activate = command_line && command_line->HasSwitch("no-activate");

  DWORD style = (is_popup_ && owned_) ? (WS_CAPTION | WS_CLIPCHILDREN) : (WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
  if (initial_show_state_ == 3) style |= WS_MAXIMIZE;
  if (initial_show_state_ == 2) style |= WS_MINIMIZE;

  // Minimum sizes are in density-independent units. WM_GETMINMAXINFO multiplies them by the
  // window's scale, so 900 by 540 becomes 1350 by 810 pixels at 150 percent.
  if (kind_ == orvik::WindowKindMiniRemote) {
    min_width_ = 550, min_height_ = 298;
  } else if (kind_ == orvik::WindowKindBroadcast) {
    min_width_ = 640, min_height_ = 360;
  } else if (is_popup_) {
    min_width_ = 100, min_height_ = 100;
  } else {
    min_width_ = 900, min_height_ = 540;
  }

  // CW_USEDEFAULT lets Windows choose the position when there are no bounds. The default size is
  // scaled by hand: at a factor of 1.5, 1036 by 680 becomes 1554 by 1020 pixels.
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width, height;
  if (initial_bounds_.width > 0 && initial_bounds_.height > 0) {
    x = initial_bounds_.x;
    y = initial_bounds_.y;
    width = initial_bounds_.width;
    height = initial_bounds_.height;
  } else {
    const float factor = GetWindowScaleFactor(nullptr);
    width = static_cast<int>(1036 * factor);
    height = static_cast<int>(680 * factor);
  }
  browser_settings_ = settings;

  HWND parent = nullptr;
  if (is_popup_) {
    MainContext* context = MainContext::Get();
    RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
    CefRefPtr<RootWindow> main = manager ? manager->FindMainWindow() : nullptr;
    // The main window is remembered for popups of either sort but becomes the native owner only of
    // an owned one. CloseWindow later takes a null handle here as the sign of a main window.
    owner_hwnd_ = main ? main->GetWindowHandle() : nullptr;
    if (owned_) parent = owner_hwnd_;
  }
  DWORD ex_style = (always_on_top_ ? WS_EX_TOPMOST : 0) | (no_activate ? WS_EX_NOACTIVATE : 0);
  std::wstring class_name = LoadResourceString(IDC_ORVIKDESKTOP);
  // The return value is not needed: WndProc stores the handle in hwnd_ during WM_NCCREATE. When
  // the call returns, OnCreate has already built the titlebar and loaded the menu.
  CreateWindowExW(ex_style, class_name.c_str(), title.c_str(), style, x, y, width, height, parent, nullptr,
                  GetModuleHandleW(nullptr), this);
  CHECK(hwnd_);

  SetTitleText(orvik::WideToUtf8(title));
  if (kind_ == orvik::WindowKindMiniRemote) {
    MainContext* context = MainContext::Get();
    std::shared_ptr<orvik::AppController> controller = context ? context->GetAppController() : nullptr;
    if (!controller || !controller->GetAllowMiniRemoteCapture())
      SetWindowDisplayAffinity(hwnd_, WDA_EXCLUDEFROMCAPTURE);
  }
  // Without non-client scaling, the children hear of DPI changes instead.
  if (!nonclient_dpi_scaling_ && IsProcessPerMonitorDpiAware()) EnableChildWindowDpiMessage(hwnd_, TRUE);
  if (initial_bounds_.width > 0 && initial_bounds_.height > 0)
    SetWindowPos(hwnd_, nullptr, initial_bounds_.x, initial_bounds_.y, initial_bounds_.width, initial_bounds_.height,
                 SWP_NOZORDER | SWP_NOOWNERZORDER);
  // Centres the popup on the owner's monitor. On a 1920 by 1080 monitor at the origin, a popup of
  // 600 by 400 lands at x 960 - 300 = 660 and y 540 - 200 = 340; adding rcMonitor.left and top
  // makes this work on a second monitor.
  if (kind_ == orvik::WindowKindOwnedPopup && owner_hwnd_) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(MonitorFromWindow(owner_hwnd_, MONITOR_DEFAULTTONEAREST), &info)) {
      RECT rect;
      GetWindowRect(hwnd_, &rect);
      const int w = rect.right - rect.left, h = rect.bottom - rect.top;
      const int mw = info.rcMonitor.right - info.rcMonitor.left, mh = info.rcMonitor.bottom - info.rcMonitor.top;
      MoveWindow(hwnd_, info.rcMonitor.left + mw / 2 - w / 2, info.rcMonitor.top + mh / 2 - h / 2, w, h, FALSE);
    }
  }
  // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE with a true wparam, the form in which
  // HandleMessage removes the standard caption. With a false wparam the default frame is used.
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  if (!initially_hidden) {
    // Translates cef_show_state_t to the modes of ShowInMode: maximised 3 becomes 2, minimised 2
    // becomes 1, the rest 0. The no-activate switch is tested first and overrides the saved state.
    ShowInMode(no_activate ? 3 : initial_show_state_ == 3 ? 2 : initial_show_state_ == 2 ? 1 : 0);
    if (!is_popup_) {
      AddPerformanceMenu();
      SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      SetWindowPos(hwnd_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      CheckForUpdates(false);
    }
  }
}

// Handles WM_CREATE, so it runs before CreateWindowExW returns but with hwnd_ already set. A
// popup's existing browser is shown in the content window, while a main window's browser is
// created there.
void RootWindowWin::OnCreate(LPCREATESTRUCTW /*create*/) {
  RECT client;
  GetClientRect(hwnd_, &client);
  content_window_ = CreateWindowExW(WS_EX_TOPMOST, L"Static", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                    client.right, client.bottom, hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (is_popup_) {
    browser_window_->ShowPopup(content_window_, client.left, client.top, client.right - client.left,
                               client.bottom - client.top);
  } else {
    CefRefPtr<CefDictionaryValue> extra_info;
    browser_window_->CreateBrowser(content_window_, CefRect(client.left, client.top, client.right, client.bottom),
                                   browser_settings_, extra_info, owner_ ? owner_->GetRequestContextFor(this) : nullptr);
  }
  orvik::TitlebarOptions options;
  options.show_close = true;
  options.show_maximize = !is_popup_ || kind_ == orvik::WindowKindBroadcast || kind_ == orvik::WindowKindApiTester;
  options.show_minimize = kind_ != orvik::WindowKindBroadcast && (!is_popup_ || !owned_);
  options.show_menu = !is_popup_;
  menu_ = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
  hover_tracking_ = kind_ == orvik::WindowKindBroadcast;
  titlebar_ = orvik::Titlebar::Create(hwnd_, LoadResourceString(IDS_APP_TITLE), options,
                                      kind_ == orvik::WindowKindBroadcast);
  titlebar_->SetCameraStatusVisible(1);
  titlebar_->SetOnClose([this] { RequestClose(); });
  titlebar_->SetOnMaximize([this] { ToggleMaximize(); });
  titlebar_->SetOnMinimize([this] { Minimize(); });
  titlebar_->SetOnMenu([this](int x, int y) { ShowMenuAt(x, y); });
  titlebar_->SetOnCameraStatusClick([this] { OnCameraStatusClicked(); });
  MainContext* context = MainContext::Get();
  std::shared_ptr<orvik::AppController> controller = context ? context->GetAppController() : nullptr;
  theme_ = controller ? controller->GetTheme() : 0;
  titlebar_->SetTheme(theme_);
  // Polls ten times a second because the browser child, not this window, receives mouse messages
  // while the cursor is over the page. WM_NCDESTROY kills the timer.
  if (hover_tracking_) SetTimer(hwnd_, hover_timer_id_, 100, nullptr);
  RefreshCameraMenuItems();
}

void RootWindowWin::ShowInMode(int mode) {
  if (!hwnd_) return;
  switch (mode) {
    case 1: ShowWindow(hwnd_, SW_SHOWMINIMIZED); break;
    case 2: ShowWindow(hwnd_, SW_SHOWMAXIMIZED); break;
    case 3: ShowWindow(hwnd_, SW_SHOWNOACTIVATE); break;
    default: ShowWindow(hwnd_, SW_SHOWNORMAL); break;
  }
  if (mode != 1) UpdateWindow(hwnd_);
}

void RootWindowWin::SetTitleText(const std::string& title) {
  if (!titlebar_) return;
  std::wstring wide = orvik::Utf8ToWide(title);
  if (!SetWindowTextW(titlebar_->GetWindowHandle(), wide.c_str()))
    LogAppError("Unable to set window title text. Error: " + std::to_string(GetLastError()));
  titlebar_->RequestRedraw();
}

void RootWindowWin::SetTitlebarFlag(int flag) {
  if (titlebar_) titlebar_->SetFlag(flag);
}

void RootWindowWin::HideWindow() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

void RootWindowWin::SetWindowBounds(int x, int y, int width, int height) {
  if (hwnd_) SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER);
}

void RootWindowWin::ResizeTo(int width, int height) {
  if (hwnd_) SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
}

void RootWindowWin::AdjustHeight(int delta) {
  if (!hwnd_) return;
  // A factor of zero or less would freeze or invert the change, so it counts as 1. With a delta of
  // 33 at 1.25 the window grows by 41 pixels, and with -33 it shrinks by 41.
  float factor = GetWindowScaleFactor(hwnd_);
  if (factor <= 0) factor = 1;
  RECT rect;
  GetWindowRect(hwnd_, &rect);
  // The scaled delta is truncated on its own, then added.
  SetWindowPos(hwnd_, nullptr, 0, 0, rect.right - rect.left,
               (rect.bottom - rect.top) + static_cast<int>(delta * factor), SWP_NOZORDER | SWP_NOMOVE);
}

void RootWindowWin::SetMinimumSize(int width, int height) {
  // The limits are kept unscaled for WM_GETMINMAXINFO, and negative input becomes 0. A window that
  // is too small grows at once, but only where needed: 800 by 700 pixels under a limit of 900 by
  // 540 at scale 1 becomes 900 by 700.
  min_width_ = static_cast<std::uint64_t>(std::max(width, 0));
  min_height_ = static_cast<std::uint64_t>(std::max(height, 0));
  if (!hwnd_) return;
  const float factor = GetWindowScaleFactor(hwnd_);
  const int min_w = static_cast<int>(width * factor), min_h = static_cast<int>(height * factor);
  RECT rect;
  GetWindowRect(hwnd_, &rect);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w < min_w || h < min_h)
    SetWindowPos(hwnd_, nullptr, 0, 0, std::max(w, min_w), std::max(h, min_h), SWP_NOZORDER | SWP_NOMOVE);
}

// An ordinary close posts WM_CLOSE, so OnClose can save the placement and ask the browser first. A
// forced one destroys the window directly, as OnBrowserWindowGone does once the browser is gone.
void RootWindowWin::CloseWindow(bool force) {
  if (!hwnd_) return;
  if (!force) {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    return;
  }
  // Decided before DestroyWindow, which handles WM_NCDESTROY before it returns and may tell the
  // owner there that the window is gone.
  const bool main_window = owner_hwnd_ == nullptr;
  DestroyWindow(hwnd_);
  if (main_window)
    if (MainContext* context = MainContext::Get()) context->EndCameraAppSession();
}

CefRefPtr<CefBrowser> RootWindowWin::GetBrowser() const {
  return browser_window_ ? browser_window_->GetBrowser() : nullptr;
}

// Theme 1 is dark for the page and any other value is light. Popups alone are told by script here;
// for a main window just the titlebar changes.
void RootWindowWin::SetTheme(int theme) {
  if (theme == theme_) return;
  theme_ = theme;
  if (titlebar_) titlebar_->SetTheme(theme);
  if (is_popup_) {
    if (CefRefPtr<CefBrowser> browser = GetBrowser()) {
      CefRefPtr<CefFrame> frame = browser->GetMainFrame();
      if (frame)
        frame->ExecuteJavaScript(theme == 1 ? "onThemeChanged('dark')" : "onThemeChanged('light')", frame->GetURL(),
                                 0);
    }
  }
}

const WindowLaunchConfig& RootWindowWin::GetLaunchConfig() const { throw orvik::NotImplementedException(); }

void RootWindowWin::SetCameraStatus(std::wstring text, int state) {
  if (titlebar_) titlebar_->SetCameraStatus(std::move(text), static_cast<orvik::CameraStatusKind>(state));
  RefreshCameraMenuItems();
}

void RootWindowWin::SetCameraStatusVisible(int value) {
  if (titlebar_) titlebar_->SetCameraStatusVisible(value);
}

void RootWindowWin::SetCameraStatusActive() {
  if (titlebar_ && titlebar_->camera_status()) titlebar_->SetCameraStatusActive();
}

void RootWindowWin::ClearCameraStatusActive() {
  if (titlebar_) titlebar_->ClearCameraStatusActive();
  RefreshCameraMenuItems();
  if (MainContext* context = MainContext::Get()) {
    if (context->IsVirtualCameraInstalled())
      context->SetVirtualCameraInstalled();
    else
      context->SetVirtualCameraNotInstalled();
  }
}

void RootWindowWin::RefreshCameraMenuItems() {
  if (!menu_) return;
  MainContext* context = MainContext::Get();
  const bool installed = context && context->IsVirtualCameraInstalled();
  EnableMenuItem(menu_, ID_INSTALL_CAMERA, MF_BYCOMMAND | (installed ? MF_GRAYED : MF_ENABLED));
  EnableMenuItem(menu_, ID_UNINSTALL_CAMERA, MF_BYCOMMAND | (installed ? MF_ENABLED : MF_GRAYED));
}

// For a popup this is where the native window comes into being, so the owner is notified after it
// exists. A main window already has one and needs a layout that includes the new browser.
void RootWindowWin::OnBrowserReady(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  reported_browser_ = browser;
  if (is_popup_) {
    CreateNativeWindow(CefBrowserSettings(), false);
    // Disabling the main window makes an owned popup modal. OnBrowserWindowGone must undo it, or
    // the main window would stay deaf to input.
    if (owned_ && owner_hwnd_) EnableWindow(owner_hwnd_, FALSE);
  } else {
    LayoutContents(false);
  }
  if (owner_) owner_->OnWindowBrowserCreated(this, browser);
}

void RootWindowWin::OnBrowserWindowGone() {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowser> closed = std::move(reported_browser_);
  if (owner_) owner_->OnWindowBrowserClosed(this, closed);
  browser_window_.reset();
  if (hwnd_) {
    // The window is destroyed in a later task rather than inside this notification, and the
    // captured reference keeps the object alive until then.
    CefRefPtr<RootWindowWin> self(this);
    CefPostTask(TID_UI, base::OnceClosure([self] { self->CloseWindow(true); }));
  }
  if (owned_ && owner_hwnd_) {
    // Comes before the posted destruction: if the main window were still disabled when the popup
    // vanished, Windows would activate some other window.
    EnableWindow(owner_hwnd_, TRUE);
    ::SetFocus(owner_hwnd_);
  }
  // Browser and window can end in either order. Each side sets its flag and then checks the
  // other's, so the one that finishes last sends OnWindowDestroyed; WM_NCDESTROY holds the other
  // half.
  browser_destroyed_ = true;
  if (window_destroyed_ && owner_) owner_->OnWindowDestroyed(this);
}

// The page's size is in density-independent units and describes the client area. The width is
// raised to at least 200 before scaling, so a page 150 wide at 1.5 gets 300 pixels;
// AdjustWindowRectEx then adds the frame.
bool RootWindowWin::OnAutoResize(const CefSize& new_size) {
  if (!hwnd_) return false;
  const float factor = GetWindowScaleFactor(hwnd_);
  RECT rect{0, 0, orvik::ScaleFloor(std::max(200, new_size.width), factor),
            orvik::ScaleFloor(new_size.height, factor)};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  const bool has_menu = !(style & WS_CHILD) && GetMenu(hwnd_) != nullptr;
  AdjustWindowRectEx(&rect, style, has_menu, ex_style);
  return SetWindowPos(hwnd_, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                      SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE) != FALSE;
}

void RootWindowWin::OnLoadingStateChanged(bool is_loading, bool, bool) {
  if (is_loading) return;
  if (hwnd_) {
    LONG_PTR ex_style = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    // A window started with no-activate refuses activation until its first page has loaded; the
    // browser's own window is treated the same way.
    if (ex_style & WS_EX_NOACTIVATE) {
      SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex_style & ~static_cast<LONG_PTR>(WS_EX_NOACTIVATE));
      if (HWND browser_hwnd = browser_window_ ? browser_window_->GetWindowHandle() : nullptr)
        SetWindowLongPtrW(browser_hwnd, GWL_EXSTYLE,
                          GetWindowLongPtrW(browser_hwnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_NOACTIVATE));
    }
  }
  MainContext* context = MainContext::Get();
  if (context && context->HasDeepLinkLaunch()) {
    // Cleared first, so a later page load does not open the same link again.
    context->SetDeepLinkLaunch(false);
    HandleDeepLink(context->GetCommandLineString());
  }
  if (is_popup_) return;
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser) return;
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
    frame->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("getWebAppVersion"));
  // A page loaded while the mini remote is open learns that it is shown.
  if (std::shared_ptr<orvik::MiniRemoteHandler> remote = context ? context->GetMiniRemoteHandler() : nullptr;
      remote && remote->IsRemoteOpen())
    remote->OnRemoteShown();
  browser->GetHost()->SetFocus(true);
}

void RootWindowWin::OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) {
  // Regions are applied in order: draggable rectangles are added, the others cut out. A bar from x
  // 0 to 100 followed by a non-draggable 40 to 60 leaves 0 to 40 and 60 to 100, while the reverse
  // order would leave the whole bar draggable.
  SetRectRgn(draggable_region_, 0, 0, 0, 0);
  for (const auto& region : regions) {
    HRGN rect = CreateRectRgn(region.bounds.x, region.bounds.y, region.bounds.x + region.bounds.width,
                              region.bounds.y + region.bounds.height);
    CombineRgn(draggable_region_, draggable_region_, rect, region.draggable ? RGN_OR : RGN_DIFF);
    DeleteObject(rect);
  }
  if (!hwnd_) return;
  if (regions.empty())
    EnumChildWindows(hwnd_, UnsubclassDraggableChild, 0);
  else
    EnumChildWindows(hwnd_, SubclassDraggableChild, reinterpret_cast<LPARAM>(draggable_region_));
}

// Fits content and titlebar to the client area. The content starts below the titlebar, except in a
// broadcast window, where the titlebar lies over the picture and collapses unless the cursor is
// inside. With a client height of 800 and a caption of 40, the browser gets 760.
void RootWindowWin::LayoutContents(bool minimized) {
  if (minimized) {
    if (browser_window_) browser_window_->Hide();
    return;
  }
  if (!titlebar_ || !hwnd_) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  RECT caption = orvik::CaptionHeightForDpi(hwnd_);
  const bool broadcast = kind_ == orvik::WindowKindBroadcast;
  const int top = broadcast ? 0 : caption.bottom - caption.top;
  SetWindowPos(content_window_, HWND_TOP, 0, top, client.right, client.bottom - top, SWP_SHOWWINDOW);
  if (browser_window_) {
    browser_window_->Show();
    browser_window_->SetBounds(0, 0, client.right, std::max<LONG>(0, client.bottom - top));
  }
  if (broadcast && !hovered_) SetRectEmpty(&caption);
  SetWindowPos(titlebar_->GetWindowHandle(), HWND_TOP, caption.left, caption.top, caption.right - caption.left,
               caption.bottom - caption.top, SWP_SHOWWINDOW | SWP_NOMOVE);
  if (broadcast) {
    // The browser child covers the caption area here, so that area is made draggable as well.
    // While the titlebar is collapsed the rectangle is empty and nothing drags.
    CefDraggableRegion region(CefRect(0, 0, caption.right - caption.left, caption.bottom - caption.top), true);
    OnDraggableRegionsChanged({region});
  }
}

// True holds the close back until the browser has agreed; false lets the default handler destroy
// the window. The placement is saved first, while the window still exists, and again on a later
// attempt if the page refuses.
bool RootWindowWin::OnClose() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(hwnd_, &placement);
  if (kind_ != orvik::WindowKindOwnedPopup) {
    // rcNormalPosition is the restored rectangle even while the window is maximised or minimised,
    // so the next start has a real size to return to. A minimised window is saved as normal.
    const RECT& r = placement.rcNormalPosition;
    CefRect pixels(r.left, r.top, r.right - r.left, r.bottom - r.top);
    cef_show_state_t state = placement.showCmd == SW_SHOWMAXIMIZED ? CEF_SHOW_STATE_MAXIMIZED : CEF_SHOW_STATE_NORMAL;
    orvik::WindowKind kind = kind_;
    // Captures copies and not this object, so the save still works if the task runs after the
    // window is gone.
    auto save = [kind, state, pixels] {
      orvik::WindowPrefs::SaveRestoreState(kind, state, CefDisplay::ConvertScreenRectFromPixels(pixels));
    };
    if (CefCurrentlyOn(TID_UI))
      save();
    else
      CefPostTask(TID_UI, base::OnceClosure(save));
  }
  if (browser_window_ && !browser_window_->IsClosing() && browser_window_->GetBrowser()) {
    browser_window_->GetBrowser()->GetHost()->CloseBrowser(false);
    return true;
  }
  return false;
}

void RootWindowWin::ShowAboutDialog() {
  INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), hwnd_, AboutDlgProc,
                                   reinterpret_cast<LPARAM>(this));
  if (result == IDC_ABOUT_CREDITS) {
    std::wstring address = L"https://" + orvik::kUpdateServerHost.value() + L"/windows-hybrid/links/credits";
    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOW);
  }
}

INT_PTR CALLBACK RootWindowWin::AboutDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetPropW(dialog, L"root_window_handle", reinterpret_cast<HANDLE>(lparam));
      std::wstring text = L"orvik, version " + orvik::GetExecutableVersion().ToString() + L" - " +
                          std::to_wstring(CEF_VERSION_MAJOR);
      // With a release name "QA" and a user id "u1" the line ends in " (QA u1)", without a user in
      // " (QA)". Without a release name there is no bracket.
      if (!orvik::ReleaseDisplayName.empty()) {
        text += L" (" + orvik::ReleaseDisplayName;
        MainContext* context = MainContext::Get();
        std::string user = context ? context->GetUserId() : std::string();
        if (!user.empty()) text += L" " + orvik::Utf8ToWide(user);
        text += L")";
      }
      SetDlgItemTextW(dialog, IDC_ABOUT_VERSION, text.c_str());
      return TRUE;
    }
    case WM_COMMAND: {
      const WORD id = LOWORD(wparam);
      if (id == IDOK || id == IDCANCEL || id == IDC_ABOUT_CREDITS) {
        EndDialog(dialog, id);
        return TRUE;
      }
      if (id != ID_COPY_SYSTEM_REPORT) return FALSE;
      if (auto* self = static_cast<RootWindowWin*>(GetPropW(dialog, L"root_window_handle"))) {
        // The answer comes through a callback, possibly after the dialog has closed. The reference
        // keeps the window object alive until then, and the dialog itself is not captured.
        CefRefPtr<RootWindowWin> window(self);
        self->RequestUserInfo([window](const std::wstring& result) { window->CopySystemReport(result); });
      }
      return TRUE;
    }
    case WM_RBUTTONDOWN: {
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING, ID_COPY_SYSTEM_REPORT, L"Copy system report");
      POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ClientToScreen(dialog, &pt);
      // Without TPM_RETURNCMD the choice arrives at the dialog as WM_COMMAND and is handled by the
      // case above.
      TrackPopupMenu(menu, TPM_RIGHTBUTTON, pt.x, pt.y, 0, dialog, nullptr);
      DestroyMenu(menu);
      return TRUE;
    }
    case WM_DESTROY:
      RemovePropW(dialog, L"root_window_handle");
      return FALSE;
    default:
      return FALSE;
  }
}

// Finds the menu by position, as the third entry of the first submenu, so entries inserted above
// it there would break the lookup. AddPerformanceMenu takes null as not added yet.
HMENU RootWindowWin::PerformanceMenu() const {
  HMENU first = menu_ ? GetSubMenu(menu_, 0) : nullptr;
  return first ? GetSubMenu(first, 2) : nullptr;
}

void RootWindowWin::AddPerformanceMenu() {
  HMENU first = menu_ ? GetSubMenu(menu_, 0) : nullptr;
  if (!first || PerformanceMenu()) return;
  const std::wstring executable = orvik::GetExecutablePath();
  std::vector<std::wstring> adapters = orvik::SystemInfo::GetGpuNamesByPreference(executable);
  adapters.resize(3);
  DWORD preference = 0;
  orvik::SystemInfo::ReadGpuPreference(executable, preference);
  AddReleaseTrackMenuItems(menu_, orvik::kBuildChannel);
  HMENU performance = CreatePopupMenu();
  InsertMenuW(first, 2, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(performance),
              L"Performance");
  const wchar_t* prefixes[] = {L"Let Windows decide - ", L"Power saving - ", L"High performance - "};
  // The index serves as array position, preference value and offset from ID_GPU_DEFAULT, so the
  // prefixes and the ids must keep the same order. A stored preference of 1 checks "Power saving".
  for (UINT i = 0; i < 3; ++i) {
    std::wstring text = prefixes[i] + adapters[i];
    AppendMenuW(performance, MF_STRING | (i == preference ? MF_CHECKED : MF_UNCHECKED), ID_GPU_DEFAULT + i,
                text.c_str());
  }
  AppendMenuW(performance, MF_STRING, ID_BALANCED_MODE, L"Balanced mode");
  CheckMenuItem(performance, 3, MF_BYPOSITION | (orvik::AppSettings::Get().balancedMode ? MF_CHECKED : MF_UNCHECKED));
}

void RootWindowWin::ApplyGpuPreference(UINT id) {
  HMENU performance = PerformanceMenu();
  if (!performance) return;
  const int count = GetMenuItemCount(performance);
  // The loop stops before the last entry, Balanced mode, which is a separate switch: with four
  // entries it visits 0 to 2. The position of the chosen adapter is itself the preference value
  // that gets written.
  for (int i = 0; i + 1 < count; ++i) {
    const UINT item = GetMenuItemID(performance, i);
    const bool checked = (GetMenuState(performance, i, MF_BYPOSITION) & MF_CHECKED) != 0;
    if (item != id) {
      CheckMenuItem(performance, i, MF_BYPOSITION | MF_UNCHECKED);
      continue;
    }
    if (checked) return;  // the chosen adapter is already in force
    CheckMenuItem(performance, i, MF_BYPOSITION | MF_CHECKED);
    orvik::SystemInfo::WriteGpuPreference(orvik::GetExecutablePath(), static_cast<DWORD>(i));
    MessageBoxW(hwnd_, L"Please restart orvik at your earliest convenience to apply this performance setting.",
                L"Restart required", MB_ICONINFORMATION);
  }
}

// Position 3 is where AddPerformanceMenu appended this entry. The setting is stored before the web
// client is loaded again, so the load happens with the new value in place.
void RootWindowWin::UpdateBalancedMode() {
  HMENU performance = PerformanceMenu();
  if (!performance) return;
  orvik::AppSettings& settings = orvik::AppSettings::Get();
  const bool balanced = !settings.balancedMode;
  CheckMenuItem(performance, 3, MF_BYPOSITION | (balanced ? MF_CHECKED : MF_UNCHECKED));
  settings.balancedMode = balanced;
  settings.Save();
  if (CefRefPtr<CefBrowser> browser = GetBrowser())
    if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->LoadURL(orvik::GetWebClientUrl(orvik::WebAppTrack));
}

// ---- Updates ------------------------------------------------------------------------------

// One download at a time: while its dialog is shown, a second request only brings it forward.
bool RootWindowWin::BringDownloadForward() {
  if (!update_dialog_ || !IsWindowVisible(update_dialog_)) return false;
  SetForegroundWindow(update_dialog_);
  return true;
}

// Called at startup and from the menu. An available update prompts the user in both cases; the
// flag just decides whether "up to date" is reported.
void RootWindowWin::CheckForUpdates(bool interactive) {
  if (!hwnd_ || BringDownloadForward()) return;
  if (!updater_) updater_ = std::make_unique<orvik::AppUpdaterService>();
  if (updater_->IsUpdateAvailable()) {
    if (MessageBoxW(hwnd_, L"There is a new version of the app available.\nDo you want to download?",
                    L"New version available", MB_YESNO | MB_ICONQUESTION) == IDYES)
      StartDownload(std::wstring());
    return;
  }
  if (interactive)
    MessageBoxW(hwnd_, L"You are up to date.\nNo new versions available.", L"You are up to date", MB_ICONINFORMATION);
}

void RootWindowWin::ChangeReleaseChannel(const std::wstring& channel) {
  if (!hwnd_ || BringDownloadForward()) return;
  if (!updater_) updater_ = std::make_unique<orvik::AppUpdaterService>();
  StartDownload(channel);
}

void RootWindowWin::CloseUpdateDialog() {
  if (update_dialog_) DestroyWindow(update_dialog_);
  update_dialog_ = nullptr;
  update_progress_bar_ = nullptr;
  update_dialog_proc_ = nullptr;
}

// An empty channel downloads the build's own channel.
void RootWindowWin::StartDownload(const std::wstring& channel) {
  CloseUpdateDialog();  // the dialog of an earlier download, closed by now
  update_dialog_ =
      CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), hwnd_, nullptr, 0);
  if (!update_dialog_) return;
  // Replaces the window procedure to catch WM_CLOSE and keeps the old one for the rest.
  // UpdateDialogWndProc finds this object through the user data set next.
  update_dialog_proc_ = SetWindowProc(update_dialog_, UpdateDialogWndProc);
  SetWindowUserData(update_dialog_, this);
  update_progress_bar_ = GetDlgItem(update_dialog_, IDC_UPDATE_PROGRESS);
  SendMessageW(update_progress_bar_, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageW(update_progress_bar_, PBM_SETSTEP, 1, 0);
  ShowWindow(update_dialog_, SW_SHOWNORMAL);
  UpdateWindow(update_dialog_);

  // The download thread only posts to the window and the dialog, by the handles they have now:
  // the UI thread may be waiting for it, and it never reads this object's fields.
  const HWND window = hwnd_, dialog = update_dialog_, bar = update_progress_bar_;
  const UINT complete = download_complete_id_;
  orvik::AppUpdaterService::DoneFunction done = [window, dialog, complete](bool success) {
    if (!success) return;  // the dialog stays until the user closes it
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    PostMessageW(window, complete, 0, 0);
  };
  orvik::AppUpdaterService::ProgressFunction progress = [bar](std::int32_t percent) {
    PostMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  };
  orvik::AppUpdaterService* updater = updater_.get();
  // Assigning to pending_task_ waits for a previous task to end, because a future from std::async
  // blocks when it gives up its state. The channel and both callbacks are copied into the new
  // task.
  pending_task_ = std::async(std::launch::async, [updater, channel, done, progress] {
    if (channel.empty())
      updater->DownloadCurrentChannelAsync(done, progress);
    else
      updater->DownloadAsync(channel, done, progress);
  });
}

// WM_CLOSE comes from the user or from a download that has reported success; both end in
// CancelDownload and close the dialog.
LRESULT CALLBACK RootWindowWin::UpdateDialogWndProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = GetUserDataPtr<RootWindowWin*>(dialog);
  switch (message) {
    case WM_CLOSE:
      if (self && self->updater_) self->updater_->CancelDownload();
      EndDialog(dialog, LOWORD(wparam));
      return TRUE;
    case WM_INITDIALOG:
      return TRUE;
    default:
      break;
  }
  WNDPROC previous = self ? self->update_dialog_proc_ : nullptr;
  return previous ? CallWindowProcW(previous, dialog, message, wparam, lparam)
                  : DefWindowProcW(dialog, message, wparam, lparam);
}

void RootWindowWin::OnDownloadComplete() {
  if (!hwnd_ || !updater_) return;
  if (MessageBoxW(hwnd_, L"The latest version has finished downloading.\nDo you wish to install now?",
                  L"New version available", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  if (!updater_->LaunchInstaller()) return;  // not started: the window stays open
  // The question above runs its own message loop, in which the window may have been destroyed, so
  // the handle is checked again. WM_CLOSE then takes the usual path through OnClose.
  if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

// ---- System report and log export ---------------------------------------------------------

void RootWindowWin::RequestUserInfo(std::function<void(const std::wstring&)> completion) {
  MainContext* context = MainContext::Get();
  std::shared_ptr<orvik::NativeCallbackRegistry> registry = context ? context->GetPendingScriptResults() : nullptr;
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!registry || !browser) return;
  // The property names in the script are the ones BuildSystemReportFromUserInfo looks up, so both
  // places must change together.
  registry->Evaluate(browser,
                     L"return { video_device: VuroveRudizu.videoDevice, user_id: VuroveRudizu.userId, user_email: "
                     L"VuroveRudizu.userEmail, audio_device: VuroveRudizu.audioDevice}",
                     std::move(completion));
}

void RootWindowWin::CopySystemReport(const std::wstring& result) {
  try {
    // Built before the clipboard is opened, so bad JSON leaves the old clipboard contents in place
    // and nothing to close.
    const std::wstring report = BuildSystemReportFromUserInfo(result);
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    // The size is in bytes and includes the terminating null that CF_UNICODETEXT needs: a report
    // of 10 characters passes 22 bytes.
    orvik::SystemInfo::SetClipboardBytes(CF_UNICODETEXT, report.c_str(), (report.size() + 1) * sizeof(wchar_t));
    CloseClipboard();
  } catch (const nlohmann::json::parse_error& e) {
    LogAppError(std::string("Unable to copy system report. Parse error: ") + e.what());
  } catch (const nlohmann::json::type_error& e) {
    LogAppError(std::string("Unable to copy system report. Type error: ") + e.what());
  } catch (const nlohmann::json::out_of_range& e) {
    LogAppError(std::string("Unable to copy system report. Out of range error: ") + e.what());
  } catch (const nlohmann::json::exception& e) {
    LogAppError(std::string("Unable to copy system report. Other JSON error: ") + e.what());
  } catch (const std::exception& e) {
    LogAppError(std::string("Unable to copy system report. Exception: ") + e.what());
  } catch (...) {
    LogAppError("Unable to copy system report");
  }
}

void RootWindowWin::ExportLogs(const std::wstring& result) {
  const std::wstring report_path = orvik::GetSystemReportPath();
  bool report_written = false;
  try {
    // Bad user information fails here, before the user is asked for a file name.
    const std::wstring report = BuildSystemReportFromUserInfo(result);
    auto [archive, chosen] = orvik::ShowSaveFileDialog(hwnd_, L"orvik_logs", L"tar.gz");
    if (!chosen) return;
    // The report is appended to: a stale one from an earlier export must not stay in it.
    const std::filesystem::path report_file = ToFsPath(std::wstring_view(report_path));
    std::error_code ignored;
    std::filesystem::remove(report_file, ignored);
    std::filesystem::create_directories(report_file.parent_path(), ignored);
    // Set before the write, so a partly written report is removed too when a later step throws.
    report_written = true;
    orvik::WriteTextFile(report, report_path);
    orvik::CreateLogArchive(archive, orvik::CollectLogFiles());
    // This form throws on failure; the flag is then still set, and the cleanup at the end tries
    // again without throwing.
    std::filesystem::remove(ToFsPath(std::wstring_view(report_path)));
    report_written = false;
    orvik::RevealFileInExplorer(archive);
  } catch (const std::exception& e) {
    LogAppError(std::string("Unable to save zip file. Exception: ") + e.what());
  } catch (...) {
    LogAppError("Unable to save zip file");
  }
  // The report holds the user's e-mail: it never stays behind in the logs folder.
  if (report_written) {
    std::error_code ignored;
    std::filesystem::remove(ToFsPath(std::wstring_view(report_path)), ignored);
  }
}

// True means the id is known here, even if a missing browser or context left nothing to do; false
// passes the command to the default handler.
bool RootWindowWin::OnCommand(UINT id) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  MainContext* context = MainContext::Get();
  switch (id) {
    case IDM_ABOUT:
      ShowAboutDialog();
      return true;
    case IDM_EXIT:
      if (owner_) owner_->OnExitRequested(this);
      return true;
    case ID_BACK:
      if (browser) browser->GoBack();
      return true;
    case ID_FORWARD:
      if (browser) browser->GoForward();
      return true;
    case ID_RELOAD:
      if (browser) browser->Reload();
      return true;
    case ID_STOP:
      if (browser) browser->StopLoad();
      return true;
    case ID_GPU_DEFAULT:
    case ID_GPU_POWER_SAVING:
    case ID_GPU_HIGH_PERFORMANCE:
      ApplyGpuPreference(id);
      return true;
    case ID_BALANCED_MODE:
      UpdateBalancedMode();
      return true;
    case ID_SHOW_SPEAKER_NOTES:
      if (context)
        if (std::shared_ptr<orvik::MiniRemoteHandler> remote = context->GetMiniRemoteHandler()) remote->OpenRemote();
      return true;
    case ID_SHOW_BROADCAST_WINDOW:
      if (context)
        if (std::shared_ptr<orvik::AppController> controller = context->GetAppController())
          controller->OpenBroadcastWindow();
      return true;
    case ID_OPEN_API_TESTER:
      if (context) context->OpenLaunchUrlPopup();
      return true;
    case ID_JOIN_BETA:
      if (MessageBoxW(hwnd_,
                      L"After you join the orvik Beta we'll check to see if there is an update available.\nIf there "
                      L"is we'll update you straight away.",
                      L"Join the orvik Beta?", MB_YESNO | MB_ICONQUESTION) == IDYES)
        ChangeReleaseChannel(L"beta");
      return true;
    case ID_LEAVE_BETA:
      if (MessageBoxW(hwnd_, L"Leave the orvik Beta?", L"Leave the orvik Beta?", MB_YESNO | MB_ICONQUESTION) == IDYES)
        ChangeReleaseChannel(L"prod");
      return true;
    case ID_SAVE_LOGS: {
      CefRefPtr<RootWindowWin> self(this);
      RequestUserInfo([self](const std::wstring& result) { self->ExportLogs(result); });
      return true;
    }
    case ID_CHECK_UPDATES:
      CheckForUpdates(true);
      return true;
    case ID_INSTALL_CAMERA:
      if (context) context->InstallVirtualCamera(orvik::GetModuleDirectory());
      return true;
    case ID_UNINSTALL_CAMERA:
      if (context) context->UninstallVirtualCamera(orvik::GetModuleDirectory());
      return true;
    case ID_FILE_RELOAD:
      if (context)
        if (CefRefPtr<CefBrowser> active = context->GetActiveBrowser()) active->Reload();
      return true;
    case ID_EDIT_UNDO:
      if (browser_window_) browser_window_->Undo();
      return true;
    case ID_EDIT_REDO:
      if (browser_window_) browser_window_->Redo();
      return true;
    case ID_EDIT_CUT:
    case ID_EDIT_COPY:
    case ID_EDIT_PASTE:
      if (browser && browser->GetFocusedFrame()) {
        // The focused frame, not the main frame, holds the selection when the user works inside an
        // embedded frame.
        CefRefPtr<CefFrame> frame = browser->GetFocusedFrame();
        if (id == ID_EDIT_CUT) frame->Cut();
        if (id == ID_EDIT_COPY) frame->Copy();
        if (id == ID_EDIT_PASTE) frame->Paste();
      }
      return true;
    case ID_RELEASE_NOTES:
      if (browser)
        if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
          frame->ExecuteJavaScript("VuroveRudizu.displayReleaseNotes()", frame->GetURL(), 0);
      return true;
    case ID_HELP_REQUEST: {
      std::wstring address = L"https://" + orvik::kUpdateServerHost.value() + L"/windows-hybrid/links/help";
      ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOW);
      return true;
    }
    case ID_ACTIVITY_LOG: {
      if (!context) return true;
      std::wstring path = orvik::Utf8ToWide(context->GetConsoleLogPath());
      // Opens the folder and not the log itself: for C:\logs\app.log that is C:\logs. A path
      // without a separator opens nothing.
      std::size_t slash = path.find_last_of(L"\\/");
      if (slash != std::wstring::npos) {
        std::wstring folder = path.substr(0, slash);
        ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOW);
      }
      return true;
    }
    default:
      return false;
  }
}

// Refines the default answer in an order that matters. Borders the default handler found stay as
// they are; then come the top resize band, the buttons and last the caption, whose rectangle would
// otherwise claim the points of the first two.
LRESULT RootWindowWin::HitTest(LPARAM lparam, LRESULT default_result) {
  if (default_result != HTCLIENT || !titlebar_) return default_result;
  POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  ScreenToClient(hwnd_, &pt);
  RECT caption = orvik::CaptionHeightForDpi(hwnd_);
  RECT band = caption;
  // WM_NCCALCSIZE gives the top border to the client area, so the strip for resizing from above
  // must be recognised here.
  band.bottom = GetSystemMetricsForDpi(SM_CXFRAME, GetDpiForWindow(hwnd_));
  if (PtInRect(&band, pt)) return HTTOP;
  std::array<RECT, 4> buttons = titlebar_->ButtonRects(caption);
  if (PtInRect(&buttons[0], pt)) return HTCLOSE;
  if (PtInRect(&buttons[2], pt)) return HTMINBUTTON;
  if (PtInRect(&buttons[1], pt)) return HTMAXBUTTON;
  if (PtInRegion(draggable_region_, pt.x, pt.y) || PtInRect(&caption, pt)) return HTCAPTION;
  return HTCLIENT;
}

// Runs on the timer and does its work only when the cursor crosses the window's edge, so a tick
// without change costs no layout. A window that is not in the foreground keeps its last state.
void RootWindowWin::UpdateHoverState() {
  if (!hwnd_ || GetForegroundWindow() != hwnd_) return;
  POINT cursor;
  GetCursorPos(&cursor);
  RECT rect;
  GetWindowRect(hwnd_, &rect);
  const bool inside = PtInRect(&rect, cursor) != FALSE;
  if (inside == hovered_ || !hover_tracking_) return;
  hovered_ = inside;
  InvalidateRect(hwnd_, nullptr, TRUE);
  LayoutContents(false);
}

void RootWindowWin::FocusBrowser() {
  // A main window disabled by a modal popup must not pull the focus back to its page.
  if (browser_window_ && IsWindowEnabled(hwnd_)) browser_window_->SetFocus(true);
}

// Posted rather than sent, so the titlebar's callback returns before the close begins.
void RootWindowWin::RequestClose() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void RootWindowWin::ToggleMaximize() {
  ShowWindow(hwnd_, orvik::SystemInfo::IsWindowMaximized(hwnd_) ? SW_SHOWNORMAL : SW_MAXIMIZE);
}

void RootWindowWin::Minimize() { ShowWindow(hwnd_, SW_MINIMIZE); }

void RootWindowWin::ShowMenuAt(int x, int y) {
  if (!menu_) return;
  POINT pt{x, y};
  ClientToScreen(titlebar_->GetWindowHandle(), &pt);
  TrackPopupMenu(GetSubMenu(menu_, 0), TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd_, nullptr);
}

void RootWindowWin::OnCameraStatusClicked() {
  if (MainContext* context = MainContext::Get()) context->ReportTitlebarButtonClicked();
}

// Turns a link into posted messages, so the values are handled on the window's own thread. The
// text may be a whole command line, hence the cut at the scheme. Each key is looked up on its own:
// "orvik-hybrid:talk/42&token=abc" posts the login value "abc" first and then the meeting "42".
void RootWindowWin::HandleDeepLink(const std::wstring& link) {
  std::string text = orvik::WideToUtf8(link);
  std::size_t at = text.find("orvik-hybrid:");
  if (at == std::string::npos) return;
  text = text.substr(at);
  // The listener thread calls this while the UI thread may create or destroy the window.
  HWND hwnd = nullptr;
  std::pair<const char*, UINT> keys[] = {{"token=", 0}, {"talk/", 0}, {"import/", 0}, {"recordingId=", 0}};
  {
    // Handle and ids are copied together, and the lock is released before posting. Should the
    // window vanish in between, PostMessageW fails and the stored value is taken back below.
    std::lock_guard<std::mutex> lock(deep_link_target_mutex_);
    hwnd = hwnd_;
    keys[0].second = args_login_message_id_;
    keys[1].second = args_join_meeting_message_id_;
    keys[2].second = args_import_template_message_id_;
    keys[3].second = args_launch_recording_for_edit_message_id_;
  }
  for (const auto& [key, message] : keys) {
    std::string value = GetLinkValue(text, key);
    if (value.empty() || !hwnd || !message) continue;
    std::uint64_t id;
    {
      std::lock_guard<std::mutex> lock(pending_links_mutex_);
      // The message carries just this number while the text stays in the map. The entry must exist
      // before the post, as the UI thread may handle the message at once.
      id = next_link_id_++;
      pending_links_[id] = orvik::Utf8ToWide(value);
    }
    if (!PostMessageW(hwnd, message, static_cast<WPARAM>(id), 0)) {
      std::lock_guard<std::mutex> lock(pending_links_mutex_);
      pending_links_.erase(id);
    }
  }
}

void RootWindowWin::OnArgsMessage(const char* process_message, std::wstring value) {
  if (hwnd_) {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
  }
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_message);
  message->GetArgumentList()->SetString(0, orvik::WideToUtf8(value));
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->SendProcessMessage(PID_RENDERER, message);
}

// Connects the C callback with the object. The pointer given to CreateWindowExW arrives in
// WM_NCCREATE and is kept in the user data; messages before that, or after WM_NCDESTROY has
// cleared it, go to the default handler.
LRESULT CALLBACK RootWindowWin::WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  RootWindowWin* self = nullptr;
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    self = static_cast<RootWindowWin*>(cs->lpCreateParams);
    SetWindowUserData(hwnd, self);
    {
      std::lock_guard<std::mutex> lock(self->deep_link_target_mutex_);
      self->hwnd_ = hwnd;
    }
    // Has to be called during WM_NCCREATE. If it fails, CreateNativeWindow has the children
    // receive DPI messages instead.
    self->nonclient_dpi_scaling_ = IsProcessPerMonitorDpiAware() && EnableNonClientDpiScaling(hwnd) != FALSE;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  self = GetUserDataPtr<RootWindowWin*>(hwnd);
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  bool handled = false;
  LRESULT result = self->HandleMessage(message, wparam, lparam, &handled);
  return handled ? result : DefWindowProcW(hwnd, message, wparam, lparam);
}

// A case that returns usually ends the message; one that breaks reaches the end, where the flag is
// cleared and WndProc runs the default handler as well. A new case must choose between the two on
// purpose.
LRESULT RootWindowWin::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled) {
  *handled = true;
  // The test for a nonzero message keeps WM_NULL, which is 0, from matching an id that is still 0.
  if (message && (message == args_login_message_id_ || message == args_join_meeting_message_id_ ||
                  message == args_import_template_message_id_ ||
                  message == args_launch_recording_for_edit_message_id_)) {
    std::wstring value;
    {
      std::lock_guard<std::mutex> lock(pending_links_mutex_);
      auto it = pending_links_.find(static_cast<std::uint64_t>(wparam));
      if (it == pending_links_.end()) return 0;  // not one this window posted
      value = std::move(it->second);
      pending_links_.erase(it);
    }
    const char* name = message == args_login_message_id_           ? "login_message"
                       : message == args_join_meeting_message_id_    ? "join_meeting_message"
                       : message == args_import_template_message_id_ ? "import_template_message"
                                                                      : "launch_recording_for_edit_message";
    OnArgsMessage(name, std::move(value));
    return 0;
  }
  if (message && message == download_complete_id_) {
    OnDownloadComplete();
    return 0;
  }
  CefRefPtr<CefBrowser> browser = GetBrowser();
  switch (message) {
    case WM_CREATE:
      OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lparam));
      break;
    case WM_MOVE:
    case WM_MOVING:
      if (browser) browser->GetHost()->NotifyMoveOrResizeStarted();
      return 0;
    case WM_SIZE:
      LayoutContents(wparam == SIZE_MINIMIZED);
      break;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && owner_) owner_->OnWindowActivated(this);
      if (titlebar_) titlebar_->Invalidate();
      break;
    case WM_ENABLE:
      if (!wparam) break;
      FocusBrowser();
      return 0;
    case WM_SETFOCUS:
      FocusBrowser();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The pair draws nothing but marks the area as painted; without it Windows would keep
      // sending WM_PAINT.
      BeginPaint(hwnd_, &ps);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // The browser covers the content, so erasing first would just flicker. Until there is a
      // browser, the class brush fills the window.
      if (browser) return 0;
      break;
    case WM_CLOSE:
      if (OnClose()) return 0;
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const float factor = GetWindowScaleFactor(hwnd_);
      info->ptMinTrackSize.x = static_cast<LONG>(static_cast<float>(min_width_) * factor);
      info->ptMinTrackSize.y = static_cast<LONG>(static_cast<float>(min_height_) * factor);
      break;
    }
    case WM_GETOBJECT:
      // Screen readers get the page's accessibility tree.
      if (static_cast<LONG>(lparam & 0xFFFFFFFF) == OBJID_CLIENT && browser)
        browser->GetHost()->SetAccessibilityState(STATE_ENABLED);
      break;
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      // Keeps the proportion of a window with a fixed ratio. Left and right edges let the width
      // decide, top and bottom the height. Dragging the left edge to 960 by 600 at 16:9 gives a
      // height of 540 and moves y down by 60, so the bottom edge stays put; the top edge shifts x
      // in the same way.
      if (aspect_ratio_ != 0.0 && sizing_edge_ >= 1 && sizing_edge_ <= 8 && pos) {
        const int old_w = pos->cx, old_h = pos->cy;
        switch (sizing_edge_) {
          case WMSZ_LEFT:
          case WMSZ_TOPLEFT:
            pos->cy = static_cast<int>(pos->cx / aspect_ratio_);
            pos->y += old_h - pos->cy;
            break;
          case WMSZ_TOP:
            pos->cx = static_cast<int>(pos->cy * aspect_ratio_);
            pos->x += old_w - pos->cx;
            break;
          case WMSZ_TOPRIGHT:
          case WMSZ_BOTTOM:
            pos->cx = static_cast<int>(pos->cy * aspect_ratio_);
            break;
          default:
            pos->cy = static_cast<int>(pos->cx / aspect_ratio_);
            break;
        }
      }
      break;
    }
    case WM_NCDESTROY:
      // The last message the window gets. The timer and the user data need the handle, so they are
      // dealt with before hwnd_ is cleared, which happens under the lock because HandleDeepLink
      // may be copying it.
      if (updater_) updater_->CancelDownload();
      CloseUpdateDialog();
      if (hover_tracking_) KillTimer(hwnd_, hover_timer_id_);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      {
        std::lock_guard<std::mutex> lock(deep_link_target_mutex_);
        hwnd_ = nullptr;
      }
      window_destroyed_ = true;
      if (browser_destroyed_ && owner_) {
        // The owner may drop its last reference in this call, and the object must outlast the
        // method that is still running.
        CefRefPtr<RootWindowWin> keep(this);
        owner_->OnWindowDestroyed(this);
      }
      *handled = false;
      return 0;
    case WM_NCCALCSIZE: {
      if (!wparam) return DefWindowProcW(hwnd_, message, 0, lparam);
      auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
      const UINT dpi = GetDpiForWindow(hwnd_);
      const int fx = GetSystemMetricsForDpi(SM_CXFRAME, dpi), fy = GetSystemMetricsForDpi(SM_CYFRAME, dpi);
      const int p = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
      RECT& r = params->rgrc[0];
      // Left, right and bottom keep a resize border while the top is left to the custom titlebar.
      // With a frame of 4 and a padding of 4, each of those sides gives up 8 pixels.
      r.left += fx + p;
      r.right -= fx + p;
      r.bottom -= fy + p;
      // A maximised window reaches past the screen edge, so the top is pushed in by the padding as
      // well.
      if (IsZoomed(hwnd_)) r.top += p;
      return 0;
    }
    case WM_NCHITTEST:
      return HitTest(lparam, DefWindowProcW(hwnd_, message, wparam, lparam));
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE:
    case WM_NCMOUSELEAVE:
    case WM_MOUSELEAVE:
      if (titlebar_) {
        // The cursor is read afresh because the leave messages carry no position, and the titlebar
        // must still drop its highlight.
        POINT cursor;
        GetCursorPos(&cursor);
        ScreenToClient(titlebar_->GetWindowHandle(), &cursor);
        titlebar_->UpdateHover(cursor);
      }
      break;
    case WM_NCLBUTTONDOWN:
      // The default handler would track the button in a loop of its own and take the release that
      // HandleClick waits for.
      if (titlebar_ && titlebar_->IsButtonHovered()) return 0;
      break;
    case WM_NCLBUTTONUP: {
      POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      if (titlebar_) ScreenToClient(titlebar_->GetWindowHandle(), &pt);
      if (titlebar_ && titlebar_->HandleClick(pt)) return 0;
      break;
    }
    case WM_COMMAND:
      if (OnCommand(LOWORD(wparam))) return 0;
      break;
    case WM_TIMER:
      UpdateHoverState();
      break;
    case WM_ENTERMENULOOP:
      // wparam is true for menus from TrackPopupMenu and false for the window's own menu. CEF is
      // told of the latter, so its work goes on during the modal loop, and the exit must reset it.
      if (!wparam) CefSetOSModalLoop(true);
      break;
    case WM_EXITMENULOOP:
      if (!wparam) CefSetOSModalLoop(false);
      break;
    case WM_SIZING:
      sizing_edge_ = wparam;
      break;
    case WM_DPICHANGED:
      if (LOWORD(wparam) == HIWORD(wparam)) {
        // lparam holds the rectangle Windows suggests for the new DPI, already in pixels, so no
        // scaling is applied here.
        const RECT* r = reinterpret_cast<const RECT*>(lparam);
        SetWindowBounds(r->left, r->top, r->right - r->left, r->bottom - r->top);
        if (titlebar_) titlebar_->Refresh();
      } else {
        LOG(ERROR) << "NOT IMPLEMENTED" << "Received non-square scaling factors";
      }
      break;
    default:
      break;
  }
  *handled = false;
  return 0;
}

}  // namespace client
