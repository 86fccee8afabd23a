// A top-level window of the browser process with its one browser.
#pragma once

#include <memory>
#include <string>

#include "browser/util.h"
#include "browser/window_launch_config.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"

namespace client {

class RootWindowManager;

// Released through counted references; destroyed on the main thread.
class RootWindow : public virtual CefBaseRefCounted {
 public:
  // The window's browser; null before it is created and after it closed.
  virtual CefRefPtr<CefBrowser> GetBrowser() const = 0;
  // Without force asks the browser to close; with force closes it at once.
  virtual void CloseWindow(bool force) = 0;
  virtual void ResizeTo(int width, int height) = 0;
  virtual void SetMinimumSize(int width, int height) = 0;
  virtual orvik::WindowKind GetWindowKind() const = 0;
  virtual bool IsAlwaysOnTop() const = 0;
};

}  // namespace client
