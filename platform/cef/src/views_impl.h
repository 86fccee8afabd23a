// Shared state of the Views stand-in's views: every view is a ViewNode besides its interface.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "include/views/cef_browser_view.h"
#include "include/views/cef_window.h"

namespace cef_views {

class WindowImpl;

class ViewNode {
 public:
  virtual ~ViewNode() = default;
  virtual CefRefPtr<CefView> Self() = 0;
  // The size the view asks for without a delegate's answer.
  virtual CefSize IntrinsicSize() { return CefSize(); }
  virtual CefSize OwnMinimumSize() { return CefSize(); }
  // After the bounds changed: panels lay out their children, browser views move their browser.
  virtual void BoundsChanged() {}
  // The view (and its children) entered or left a window.
  virtual void WindowChanged(bool added);
  virtual WindowImpl* AsWindowImpl() { return nullptr; }

  WindowImpl* Window();
  // Offset of this view's origin in its window's client area.
  CefPoint OffsetInWindow();

  int id = 0;
  int group_id = -1;
  CefRect bounds;
  CefInsets insets;
  bool visible = true;
  bool enabled = true;
  bool focusable = false;
  cef_color_t background = 0;
  bool layout_valid = false;
  ViewNode* parent = nullptr;
  WindowImpl* overlay_window = nullptr;  // set for the contents view of an overlay
  CefRefPtr<CefViewDelegate> delegate;
  std::vector<CefRefPtr<CefView>> children;
};

ViewNode* NodeOf(const CefRefPtr<CefView>& view);

// Live top-level windows, for tests.
std::vector<CefRefPtr<CefWindow>> LiveWindows();

// The popup path of a browser shown in a browser view: as CefBrowserView::OpenPopup, but the
// popup's view makes its browser with `make` (a popup of its opener) once it enters a window.
using PopupBrowserMaker = std::function<CefRefPtr<CefBrowser>(const CefWindowInfo& info)>;
CefRefPtr<CefBrowserView> OpenPopupView(CefRefPtr<CefBrowserView> opener, CefRefPtr<CefClient> client,
                                        const CefString& url, PopupBrowserMaker make);

}  // namespace cef_views
