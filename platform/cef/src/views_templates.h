// The CefView, CefButton and CefPanel operations that every view of the stand-in shares.
#pragma once

#include <algorithm>

#include "views_impl.h"

namespace cef_views {

CefRefPtr<CefLayout> NewFillLayout();
CefRefPtr<CefLayout> NewBoxLayout(const CefBoxLayoutSettings& settings);
CefSize LayoutPreferredSize(CefLayout* layout, const std::vector<CefRefPtr<CefView>>& children, const CefInsets& in);
void LayoutChildren(CefLayout* layout, const std::vector<CefRefPtr<CefView>>& children, const CefSize& size,
                    const CefInsets& in);
// Window services the views call.
void ShowWindowMenu(WindowImpl* window, CefRefPtr<CefMenuModel> model, const CefPoint& point,
                    cef_menu_anchor_position_t anchor, CefRefPtr<CefButton> button);
void SetWindowFocus(WindowImpl* window, ViewNode* node);
ViewNode* WindowFocus(WindowImpl* window);
CefRefPtr<CefWindow> WindowRef(WindowImpl* window);
CefRect WindowClientInScreen(WindowImpl* window);

// Joins a CEF view interface to the ViewNode state: the interface methods read and write the
// node's fields, and tree walks go through parent and children. Window-dependent calls find their
// window through Window(), which can be null.
template <class I>
class ViewT : public I, public ViewNode {
 public:
  CefRefPtr<CefView> Self() override { return this; }
  // These casts test the complete object, so each gives null unless the concrete view implements
  // that interface.
  CefRefPtr<CefBrowserView> AsBrowserView() override { return dynamic_cast<CefBrowserView*>(this); }
  CefRefPtr<CefButton> AsButton() override { return dynamic_cast<CefButton*>(this); }
  CefRefPtr<CefPanel> AsPanel() override { return dynamic_cast<CefPanel*>(this); }
  CefRefPtr<CefTextfield> AsTextfield() override { return dynamic_cast<CefTextfield*>(this); }
  bool IsValid() override { return true; }
  // The contents view of an overlay has no parent but still counts as attached.
  bool IsAttached() override { return parent != nullptr || overlay_window != nullptr; }
  // Compares nodes instead of interface pointers, which can differ in address for one object.
  bool IsSame(CefRefPtr<CefView> that) override { return that && NodeOf(that) == this; }
  CefRefPtr<CefViewDelegate> GetDelegate() override { return delegate; }
  CefRefPtr<CefWindow> GetWindow() override { return WindowRef(Window()); }
  int GetID() override { return id; }
  void SetID(int new_id) override { id = new_id; }
  int GetGroupID() override { return group_id; }
  void SetGroupID(int g) override {
    // A group can be set once: after 5, a call with 7 or -1 is ignored. -1 means no group.
    if (group_id == -1 && g != -1) group_id = g;
  }
  CefRefPtr<CefView> GetParentView() override { return parent ? parent->Self() : nullptr; }
  // Searches depth first, this view before its children, and the first match wins when ids repeat.
  // Views start with id 0, so asking for 0 finds the first view without an id of its own.
  CefRefPtr<CefView> GetViewForID(int wanted) override {
    if (id == wanted) return this;
    for (auto& c : children)
      if (auto v = c->GetViewForID(wanted)) return v;
    return nullptr;
  }
  void SetBounds(const CefRect& b) override {
    // An invalid layout counts as a change, so setting the same bounds after InvalidateLayout
    // still lays out a panel's children.
    const bool changed = !(b == bounds) || !layout_valid;
    bounds = b;
    if (!changed) return;
    // The new bounds are stored first because a panel's layout reads its size from them. The
    // delegate hears of it last, with the children already placed.
    BoundsChanged();
    if (delegate) delegate->OnLayoutChanged(this, bounds);
  }
  CefRect GetBounds() override { return bounds; }
  // Converts the view's own origin to screen coordinates. Outside a window the conversion fails
  // and leaves the point alone, giving position (0, 0) with the real size.
  CefRect GetBoundsInScreen() override {
    CefPoint p(0, 0);
    ConvertPointToScreen(p);
    return CefRect(p.x, p.y, bounds.width, bounds.height);
  }
  void SetSize(const CefSize& s) override { SetBounds(CefRect(bounds.x, bounds.y, s.width, s.height)); }
  CefSize GetSize() override { return CefSize(bounds.width, bounds.height); }
  void SetPosition(const CefPoint& p) override { SetBounds(CefRect(p.x, p.y, bounds.width, bounds.height)); }
  CefPoint GetPosition() override { return CefPoint(bounds.x, bounds.y); }
  void SetInsets(const CefInsets& i) override { insets = i; }
  CefInsets GetInsets() override { return insets; }
  CefSize GetPreferredSize() override {
    if (delegate) {
      CefSize s = delegate->GetPreferredSize(this);
      // One positive dimension is enough for the delegate's answer to be used whole: (0, 30) is
      // returned as it is, while (0, 0) means no preference and falls back to the intrinsic size.
      if (s.width > 0 || s.height > 0) return s;
    }
    return IntrinsicSize();
  }
  void SizeToPreferredSize() override { SetSize(GetPreferredSize()); }
  CefSize GetMinimumSize() override {
    if (delegate) {
      CefSize s = delegate->GetMinimumSize(this);
      if (s.width > 0 || s.height > 0) return s;
    }
    return OwnMinimumSize();
  }
  CefSize GetMaximumSize() override { return delegate ? delegate->GetMaximumSize(this) : CefSize(); }
  // Only marks this view and all its ancestors; nothing is laid out here. The ancestors need the
  // mark because a child's change can alter the space they give out.
  void InvalidateLayout() override {
    for (ViewNode* n = this; n; n = n->parent) n->layout_valid = false;
  }
  void SetVisible(bool v) override {
    if (visible == v) return;
    visible = v;
    // The parent's layout is marked stale, since showing or hiding a child can change how it
    // divides its space.
    if (parent) parent->Self()->InvalidateLayout();
  }
  bool IsVisible() override { return visible; }
  // Needs this view and every ancestor visible, and a window at the top; a visible view in a
  // hidden panel is not drawn.
  bool IsDrawn() override {
    ViewNode* n = this;
    for (; n; n = n->parent)
      if (!n->visible) return false;
    return Window() != nullptr;
  }
  void SetEnabled(bool e) override { enabled = e; }
  bool IsEnabled() override { return enabled; }
  void SetFocusable(bool f) override { focusable = f; }
  bool IsFocusable() override { return focusable; }
  bool IsAccessibilityFocusable() override { return focusable; }
  bool HasFocus() override { return Window() && WindowFocus(Window()) == this; }
  void RequestFocus() override {
    // Unfit requests are dropped silently. IsDrawn also ensures that Window() is not null in the
    // next call.
    if (!focusable || !enabled || !IsDrawn()) return;
    SetWindowFocus(Window(), this);
  }
  void SetBackgroundColor(cef_color_t c) override { background = c; }
  cef_color_t GetBackgroundColor() override { return background; }
  // With an offset of (15, 25), the local point (1, 1) becomes (16, 26). On failure the point is
  // unchanged, and the screen conversions rely on that.
  bool ConvertPointToWindow(CefPoint& p) override {
    if (!Window()) return false;
    CefPoint o = OffsetInWindow();
    p.x += o.x;
    p.y += o.y;
    return true;
  }
  bool ConvertPointFromWindow(CefPoint& p) override {
    if (!Window()) return false;
    CefPoint o = OffsetInWindow();
    p.x -= o.x;
    p.y -= o.y;
    return true;
  }
  bool ConvertPointToScreen(CefPoint& p) override {
    if (!ConvertPointToWindow(p)) return false;
    CefRect c = WindowClientInScreen(Window());
    p.x += c.x;
    p.y += c.y;
    return true;
  }
  bool ConvertPointFromScreen(CefPoint& p) override {
    // Tested up front although ConvertPointFromWindow tests it again: the point is changed in
    // between, and a late failure would leave it half converted.
    if (!Window()) return false;
    CefRect c = WindowClientInScreen(Window());
    p.x -= c.x;
    p.y -= c.y;
    return ConvertPointFromWindow(p);
  }
  bool ConvertPointToView(CefRefPtr<CefView> view, CefPoint& p) override {
    // Goes through screen coordinates, so the two views may be in different windows. Both windows
    // are checked before the point is altered.
    return view && Window() && view->GetWindow() && ConvertPointToScreen(p) && view->ConvertPointFromScreen(p);
  }
  bool ConvertPointFromView(CefRefPtr<CefView> view, CefPoint& p) override {
    return view && Window() && view->ConvertPointToScreen(p) && ConvertPointFromScreen(p);
  }
};

template <class I>
class ButtonT : public ViewT<I> {
 public:
  CefRefPtr<CefLabelButton> AsLabelButton() override { return dynamic_cast<CefLabelButton*>(this); }
  void SetState(cef_button_state_t s) override {
    // The delegate hears only of real changes. As the state is stored before the call, a delegate
    // that sets the same state again does not recurse.
    if (state_ == s) return;
    state_ = s;
    if (auto d = dynamic_cast<CefButtonDelegate*>(this->delegate.get())) d->OnButtonStateChanged(this);
  }
  cef_button_state_t GetState() override { return state_; }
  void SetInkDropEnabled(bool e) override { ink_drop_ = e; }
  bool IsInkDropEnabled() override { return ink_drop_; }
  void SetTooltipText(const CefString& t) override { tooltip_ = t; }
  void SetAccessibleName(const CefString& n) override { name_ = n; }

 protected:
  cef_button_state_t state_ = CEF_BUTTON_STATE_NORMAL;
  bool ink_drop_ = false;
  CefString tooltip_, name_;
};

// Adds child management and a layout object to a view. Changes to the children or the layout only
// mark the panel stale; the children are placed when Layout runs, directly or through SetBounds.
template <class I>
class PanelT : public ViewT<I> {
 public:
  CefRefPtr<CefWindow> AsWindow() override { return dynamic_cast<CefWindow*>(this); }
  CefRefPtr<CefFillLayout> SetToFillLayout() override {
    layout_ = NewFillLayout();
    this->InvalidateLayout();
    return dynamic_cast<CefFillLayout*>(layout_.get());
  }
  CefRefPtr<CefBoxLayout> SetToBoxLayout(const CefBoxLayoutSettings& s) override {
    layout_ = NewBoxLayout(s);
    this->InvalidateLayout();
    return dynamic_cast<CefBoxLayout*>(layout_.get());
  }
  CefRefPtr<CefLayout> GetLayout() override { return layout_; }
  void Layout() override {
    LayoutChildren(layout_.get(), this->children, this->GetSize(), this->insets);
    // Validates this panel only; a child panel validates itself when its own Layout runs.
    this->layout_valid = true;
  }
  void AddChildView(CefRefPtr<CefView> view) override { AddChildViewAt(view, static_cast<int>(this->children.size())); }
  void AddChildViewAt(CefRefPtr<CefView> view, int index) override {
    ViewNode* n = NodeOf(view);
    // A view that already has a parent is refused silently, so it must be removed from its old
    // panel before being added here.
    if (!n || n->parent || n == this) return;
    // Out-of-range indexes are pulled in: with 3 children, 9 appends and -1 inserts at the front.
    // ReorderChildView treats a negative index as the end instead.
    index = std::clamp(index, 0, static_cast<int>(this->children.size()));
    this->children.insert(this->children.begin() + index, view);
    // The link is made before anyone is notified, so the delegates see the view in place.
    // WindowChanged follows only if this panel is already in a window.
    n->parent = this;
    this->InvalidateLayout();
    if (this->delegate) this->delegate->OnChildViewChanged(this, true, view);
    if (n->delegate) n->delegate->OnParentViewChanged(view, true, this);
    if (this->Window()) n->WindowChanged(true);
  }
  void ReorderChildView(CefRefPtr<CefView> view, int index) override {
    auto it = Find(view);
    if (it == this->children.end()) return;
    this->children.erase(it);
    // The size is taken after the erase: with 3 children, 2 remain, so index 5 or -1 places the
    // view at position 2, the end. The view never loses its parent, so no delegate is called.
    index = index < 0 ? static_cast<int>(this->children.size()) : std::min<int>(index, this->children.size());
    this->children.insert(this->children.begin() + index, view);
    this->InvalidateLayout();
  }
  void RemoveChildView(CefRefPtr<CefView> view) override {
    auto it = Find(view);
    if (it == this->children.end()) return;
    ViewNode* n = NodeOf(view);
    // Sent while the view is still linked, so it can still reach the window it is leaving. The
    // by-value argument keeps the view alive after the erase below.
    if (this->Window()) n->WindowChanged(false);
    this->children.erase(it);
    n->parent = nullptr;
    this->InvalidateLayout();
    if (this->delegate) this->delegate->OnChildViewChanged(this, false, view);
    if (n->delegate) n->delegate->OnParentViewChanged(view, false, this);
  }
  void RemoveAllChildViews() override {
    // Iterates over a copy because RemoveChildView erases from the real vector, which would
    // invalidate the loop's iterators.
    auto copy = this->children;
    for (auto& c : copy) RemoveChildView(c);
  }
  size_t GetChildViewCount() override { return this->children.size(); }
  CefRefPtr<CefView> GetChildViewAt(int index) override {
    return index >= 0 && index < static_cast<int>(this->children.size()) ? this->children[index] : nullptr;
  }
  CefSize IntrinsicSize() override { return LayoutPreferredSize(layout_.get(), this->children, this->insets); }
  // Resizing a panel thus lays out its children at once, which passes size changes down the tree.
  void BoundsChanged() override { Layout(); }

 protected:
  std::vector<CefRefPtr<CefView>>::iterator Find(const CefRefPtr<CefView>& view) {
    return std::find_if(this->children.begin(), this->children.end(),
                        [&](const CefRefPtr<CefView>& c) { return NodeOf(c) == NodeOf(view); });
  }
  // A fill layout from the start, so a panel can be laid out before either layout setter is
  // called.
  CefRefPtr<CefLayout> layout_ = NewFillLayout();
};

}  // namespace cef_views
