// A top-level window of the browser process with its one browser.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "browser/util.h"
#include "browser/window_launch_config.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_image.h"
#include "include/cef_request_context.h"
#include "include/cef_values.h"

namespace orvik {

// Thrown by a root window from an operation its kind of window does not offer.
class NotImplementedException : public std::logic_error {
 public:
  NotImplementedException() : std::logic_error("Not implemented.") {}
};

}  // namespace orvik

namespace client {

class ImageCache;
class RootWindow;

// What a root window calls on its owner (the RootWindowManager).
class RootWindowOwner {
 public:
  virtual CefRefPtr<CefRequestContext> GetRequestContextFor(RootWindow* root_window) = 0;
  virtual CefRefPtr<ImageCache> GetImageCache() = 0;
  virtual void OnExitRequested(RootWindow* root_window) = 0;
  virtual void OnWindowDestroyed(RootWindow* root_window) = 0;
  virtual void OnWindowActivated(RootWindow* root_window) = 0;
  virtual void OnWindowBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnWindowBrowserClosed(RootWindow* root_window, CefRefPtr<CefBrowser> browser) = 0;

 protected:
  virtual ~RootWindowOwner() = default;
};

// Counted; the last release deletes it on the main thread. Operations run on the main thread,
// except Create, which re-posts its window building there.
class RootWindow : public virtual CefBaseRefCounted {
 public:
  // A RootWindowWin, or a ViewsRootWindow with `use_views`; no owner yet, kind 2.
  static CefRefPtr<RootWindow> CreateInstance(bool use_views);
  // The window whose browser has this identifier, or null.
  static CefRefPtr<RootWindow> GetForBrowser(int browser_id);

  virtual void Create(RootWindowOwner* owner, std::unique_ptr<WindowLaunchConfig> config,
                      const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info) = 0;
  virtual void CreateAsPopupOfKind(RootWindowOwner* owner, orvik::WindowKind kind, bool handler_flag, bool owned,
                                   const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                   CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue>& extra_info) = 0;
  virtual void CreateAsPopup(RootWindowOwner* owner, bool handler_flag, const CefPopupFeatures& popup_features,
                             CefWindowInfo& window_info, CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue>& extra_info) = 0;
  // 1 minimized, 2 maximized, 3 shown without activation, anything else normal.
  virtual void ShowInMode(int mode) = 0;
  virtual void SetTitleText(const std::string& title) = 0;
  virtual void SetTitlebarFlag(int flag) = 0;
  virtual void HideWindow() = 0;
  virtual void Undo() = 0;
  virtual void Redo() = 0;
  virtual orvik::WindowKind GetKind() const = 0;
  virtual void SetWindowBounds(int x, int y, int width, int height) = 0;
  virtual void ResizeTo(int width, int height) = 0;
  // Device-independent pixels, scaled by the window's DPI factor.
  virtual void AdjustHeight(int delta) = 0;
  virtual void SetMinimumSize(int width, int height) = 0;
  // Without force asks the window (and its browser) to close; with force destroys it at once.
  virtual void CloseWindow(bool force) = 0;
  virtual void ReservedNotify() = 0;
  virtual double ReservedFactor() = 0;
  // Null before the browser is created and after it closed.
  virtual CefRefPtr<CefBrowser> GetBrowser() const = 0;
  virtual HWND GetWindowHandle() const = 0;
  // 1 dark, anything else light.
  virtual void SetTheme(int theme) = 0;
  virtual const WindowLaunchConfig& GetLaunchConfig() const = 0;

 protected:
  RootWindow() = default;
  virtual ~RootWindow() = default;

  RootWindowOwner* owner_ = nullptr;
};

}  // namespace client
