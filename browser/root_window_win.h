// The native root window: a top-level window with the custom title bar over the top of its client
// area and the browser's child window below it.
#pragma once

#include <functional>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <windows.h>

#include "browser/app_updater_service.h"
#include "browser/browser_window_win.h"
#include "browser/destroy_on_main_thread.h"
#include "browser/root_window.h"
#include "browser/single_instance.h"
#include "browser/titlebar.h"

namespace client {

class RootWindowWin : public RootWindow, public BrowserWindowOwner, public CommandLineTarget {
 public:
  RootWindowWin();

  // RootWindow.
  void Create(RootWindowOwner* owner, std::unique_ptr<WindowLaunchConfig> config, const CefBrowserSettings& settings,
              CefRefPtr<CefDictionaryValue> extra_info) override;
  void CreateAsPopupOfKind(RootWindowOwner* owner, orvik::WindowKind kind, bool handler_flag, bool owned,
                           const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                           CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                           CefRefPtr<CefDictionaryValue>& extra_info) override;
  void CreateAsPopup(RootWindowOwner* owner, bool handler_flag, const CefPopupFeatures& popup_features,
                     CefWindowInfo& window_info, CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info) override;
  void ShowInMode(int mode) override;
  void SetTitleText(const std::string& title) override;
  void SetTitlebarFlag(int flag) override;
  void HideWindow() override;
  void Undo() override {}
  void Redo() override {}
  orvik::WindowKind GetKind() const override { return kind_; }
  void SetWindowBounds(int x, int y, int width, int height) override;
  void ResizeTo(int width, int height) override;
  void AdjustHeight(int delta) override;
  void SetMinimumSize(int width, int height) override;
  void CloseWindow(bool force) override;
  void ReservedNotify() override {}
  double ReservedFactor() override { return 0.0; }
  CefRefPtr<CefBrowser> GetBrowser() const override;
  HWND GetWindowHandle() const override { return hwnd_; }
  void SetTheme(int theme) override;
  const WindowLaunchConfig& GetLaunchConfig() const override;

  // Called by the application controller on the main window (UI thread).
  void SetCameraStatus(std::wstring text, int state);
  void SetCameraStatusVisible(int value);
  void SetCameraStatusActive();
  void ClearCameraStatusActive();
  void RefreshCameraMenuItems();

  // CommandLineTarget: a forwarded command line (listener thread) or the start-up one.
  void HandleDeepLink(const std::wstring& link) override;

  // Adds the release track's item and the Performance submenu (adapters, balanced mode) to a
  // main window's menu, once.
  void AddPerformanceMenu();

  // Asks the update server for a newer build and offers to download it; only `interactive`
  // checks say that there is none. While a download's dialog is shown, it is brought forward.
  void CheckForUpdates(bool interactive);
  // Downloads the installer of the channel ("beta" or "prod") with the progress dialog.
  void ChangeReleaseChannel(const std::wstring& channel);

  // Runs the page's user-information script; `completion` gets its JSON answer on the UI thread.
  void RequestUserInfo(std::function<void(const std::wstring&)> completion);
  // Completions of RequestUserInfo: the system report onto the clipboard, and the log archive
  // (with the report) saved where the user chooses. Failures are logged.
  void CopySystemReport(const std::wstring& result);
  void ExportLogs(const std::wstring& result);

  // The update progress dialog while it exists.
  HWND update_dialog() const { return update_dialog_; }

  orvik::Titlebar* titlebar() const { return titlebar_.get(); }
  HMENU menu() const { return menu_; }

 private:
  ~RootWindowWin() override;

  // BrowserWindowOwner.
  void OnBrowserReady(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosing(CefRefPtr<CefBrowser> /*browser*/) override {}
  void OnBrowserWindowGone() override;
  void OnAddressChanged(const std::string& /*url*/) override {}
  void OnTitleChanged(const std::string& /*title*/) override {}
  void OnFullscreenChanged(bool /*fullscreen*/) override {}
  bool OnAutoResize(const CefSize& new_size) override;
  void OnLoadingStateChanged(bool is_loading, bool can_go_back, bool can_go_forward) override;
  void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) override;

  void CreateOnUiThread(const CefBrowserSettings& settings);
  void CreateNativeWindow(const CefBrowserSettings& settings, bool initially_hidden);
  static void RegisterRootClass();
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled);
  void OnCreate(LPCREATESTRUCTW create);
  bool OnClose();
  bool OnCommand(UINT id);
  void LayoutContents(bool minimized);
  LRESULT HitTest(LPARAM lparam, LRESULT default_result);
  void UpdateHoverState();
  void FocusBrowser();
  void OnArgsMessage(const char* process_message, std::wstring value);
  void ShowAboutDialog();
  static INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  void ApplyGpuPreference(UINT id);
  bool BringDownloadForward();
  void StartDownload(const std::wstring& channel);
  void OnDownloadComplete();
  void CloseUpdateDialog();
  static LRESULT CALLBACK UpdateDialogWndProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  void UpdateBalancedMode();
  HMENU PerformanceMenu() const;

  void RequestClose();
  void ToggleMaximize();
  void Minimize();
  void ShowMenuAt(int x, int y);
  void OnCameraStatusClicked();

  bool always_on_top_ = false;
  bool is_popup_ = false;
  double aspect_ratio_ = 0.0;
  std::uint64_t sizing_edge_ = 0;
  CefRect initial_bounds_;
  int initial_show_state_ = 1;
  std::unique_ptr<BrowserWindowWin> browser_window_;
  CefBrowserSettings browser_settings_;
  HWND hwnd_ = nullptr;
  HWND owner_hwnd_ = nullptr;
  HRGN draggable_region_ = nullptr;
  UINT args_login_message_id_ = 0;
  UINT args_join_meeting_message_id_ = 0;
  UINT args_import_template_message_id_ = 0;
  UINT args_launch_recording_for_edit_message_id_ = 0;
  UINT hover_timer_id_ = 1;
  UINT download_complete_id_ = 0;
  bool window_destroyed_ = false;
  bool browser_destroyed_ = false;
  bool nonclient_dpi_scaling_ = false;
  SingleInstance* single_instance_ = nullptr;
  bool owned_ = false;
  orvik::WindowKind kind_ = orvik::WindowKindMain;
  std::uint64_t min_width_ = 100;
  std::uint64_t min_height_ = 100;
  int theme_ = 0;
  bool hovered_ = false;
  bool hover_tracking_ = false;
  HMENU menu_ = nullptr;
  std::unique_ptr<orvik::Titlebar> titlebar_;
  HWND content_window_ = nullptr;
  std::unique_ptr<WindowLaunchConfig> config_;
  bool command_line_target_ = false;
  // The browser as reported ready, for the manager's closing report.
  CefRefPtr<CefBrowser> reported_browser_;
  // Deep-link values waiting for their window message, keyed by the message's wparam: the window
  // owns them, so a message dropped with the window loses nothing, and a message from elsewhere
  // carries no pointer that would be trusted.
  std::mutex pending_links_mutex_;
  // Guards the UI thread's writes of hwnd_ and of the four deep-link message ids, which
  // HandleDeepLink reads on the single-instance listener thread.
  std::mutex deep_link_target_mutex_;
  std::map<std::uint64_t, std::wstring> pending_links_;
  std::uint64_t next_link_id_ = 1;
  HWND update_dialog_ = nullptr;
  HWND update_progress_bar_ = nullptr;
  WNDPROC update_dialog_proc_ = nullptr;
  // Last: the download task goes first, then the updater, which waits for its own download.
  std::unique_ptr<orvik::AppUpdaterService> updater_;
  std::future<void> pending_task_;

  IMPLEMENT_REFCOUNTING_EX(RootWindowWin, DestroyOnMainThread<RootWindowWin>);
  friend struct DestroyOnMainThread<RootWindowWin>;
};

}  // namespace client
