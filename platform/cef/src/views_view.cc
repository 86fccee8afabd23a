// Views stand-in: views, buttons, text fields, panels and their box and fill layouts.
#include <algorithm>
#include <cwctype>

#include "views_impl.h"
#include "views_templates.h"

bool cef_is_rtl() { return false; }

std::u16string cef_string_utf16_to_lower(const std::u16string& text) {
  std::u16string out = text;
  for (auto& c : out) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

namespace cef_views {

ViewNode* NodeOf(const CefRefPtr<CefView>& view) { return view ? dynamic_cast<ViewNode*>(view.get()) : nullptr; }

// Climbs to the root of the tree. An overlay's root has no parent but knows its window through
// overlay_window; any other root is either the window itself or a detached view, which gives null.
WindowImpl* ViewNode::Window() {
  ViewNode* n = this;
  while (n->parent) n = n->parent;
  if (n->overlay_window) return n->overlay_window;
  return n->AsWindowImpl();
}

// Adds up positions from this view towards the window and stops before the window, whose own
// position is not part of client coordinates. A view at (5, 5) in a panel at (10, 20) gives (15,
// 25).
CefPoint ViewNode::OffsetInWindow() {
  CefPoint p;
  for (ViewNode* n = this; n && !n->AsWindowImpl(); n = n->parent) {
    p.x += n->bounds.x;
    p.y += n->bounds.y;
  }
  return p;
}

void ViewNode::WindowChanged(bool added) {
  // A delegate may add or remove children during the calls below, so the loop runs over a copy,
  // which also holds references to them. On entry a parent hears before its children, on leaving
  // after them.
  auto children_copy = children;
  if (added && delegate) delegate->OnWindowChanged(Self(), true);
  for (auto& c : children_copy)
    if (ViewNode* n = NodeOf(c)) n->WindowChanged(added);
  if (!added && delegate) delegate->OnWindowChanged(Self(), false);
}

namespace {

class BoxLayoutImpl : public CefBoxLayout {
 public:
  explicit BoxLayoutImpl(const CefBoxLayoutSettings& s) : settings(s) {}
  bool IsValid() override { return true; }
  void SetFlexForView(CefRefPtr<CefView> view, int flex) override {
    if (view) flex_[view.get()] = flex;
  }
  void ClearFlexForView(CefRefPtr<CefView> view) override { flex_.erase(view.get()); }
  // An explicit entry wins over default_flex, even when it is 0. The raw pointers in flex_ serve
  // only as keys.
  int FlexOf(CefView* v) const {
    auto it = flex_.find(v);
    return it == flex_.end() ? settings.default_flex : it->second;
  }
  CefBoxLayoutSettings settings;

 private:
  std::map<CefView*, int> flex_;
  IMPLEMENT_REFCOUNTING(BoxLayoutImpl);
};

class FillLayoutImpl : public CefFillLayout {
 public:
  bool IsValid() override { return true; }
  IMPLEMENT_REFCOUNTING(FillLayoutImpl);
};

}  // namespace

CefRefPtr<CefLayout> NewFillLayout() { return new FillLayoutImpl; }
CefRefPtr<CefLayout> NewBoxLayout(const CefBoxLayoutSettings& settings) { return new BoxLayoutImpl(settings); }

static bool Horizontal(CefLayout* layout) {
  auto* box = dynamic_cast<BoxLayoutImpl*>(layout);
  return box && box->settings.horizontal;
}

// A box adds the visible children's sizes along its main axis and takes the largest across it;
// without a box, both directions take the largest. A horizontal box with children 50x20 and 30x40,
// spacing 10 and insets of 5 on each side wants 90x40 inside, so 100x50.
CefSize LayoutPreferredSize(CefLayout* layout, const std::vector<CefRefPtr<CefView>>& children, const CefInsets& in) {
  auto* box = dynamic_cast<BoxLayoutImpl*>(layout);
  int main = 0, cross = 0, count = 0;
  const bool h = Horizontal(layout);
  for (auto& c : children) {
    if (!c->IsVisible()) continue;
    CefSize s = c->GetPreferredSize();
    if (box) {
      main += h ? s.width : s.height;
      cross = std::max(cross, h ? s.height : s.width);
      ++count;
    } else {
      main = std::max(main, s.width);
      cross = std::max(cross, s.height);
    }
  }
  if (box) {
    // Spacing lies between children only, and the clamp keeps an empty box from getting a negative
    // gap.
    main += std::max(0, count - 1) * box->settings.between_child_spacing;
    cross = std::max(cross, box->settings.minimum_cross_axis_size);
    CefSize size = h ? CefSize(main, cross) : CefSize(cross, main);
    return CefSize(size.width + in.left + in.right, size.height + in.top + in.bottom);
  }
  return CefSize(main + in.left + in.right, cross + in.top + in.bottom);
}

void LayoutChildren(CefLayout* layout, const std::vector<CefRefPtr<CefView>>& children, const CefSize& size,
                    const CefInsets& in) {
  // Insets larger than the view leave an area of zero size rather than a negative one.
  const CefRect area(in.left, in.top, std::max(0, size.width - in.left - in.right),
                     std::max(0, size.height - in.top - in.bottom));
  auto* box = dynamic_cast<BoxLayoutImpl*>(layout);
  // With a fill layout, or with none, each child gets the whole inner area, hidden children too,
  // so they lie on top of each other.
  if (!box) {
    for (auto& c : children) c->SetBounds(area);
    return;
  }
  const bool h = box->settings.horizontal;
  std::vector<CefView*> shown;
  for (auto& c : children)
    if (c->IsVisible()) shown.push_back(c.get());
  const int main_total = h ? area.width : area.height;
  const int cross_total = h ? area.height : area.width;
  int used = 0, flex_sum = 0;
  std::vector<CefSize> pref;
  for (CefView* c : shown) {
    pref.push_back(c->GetPreferredSize());
    used += h ? pref.back().width : pref.back().height;
    flex_sum += box->FlexOf(c);
  }
  used += std::max<int>(0, static_cast<int>(shown.size()) - 1) * box->settings.between_child_spacing;
  // When the preferred sizes already exceed the area this is 0: nothing is shrunk and the last
  // children run past the edge.
  int free_space = std::max(0, main_total - used);
  int pos = h ? area.x : area.y;
  for (size_t i = 0; i < shown.size(); ++i) {
    int main = h ? pref[i].width : pref[i].height;
    // Each child takes its share of what is left, and both totals shrink with it, so rounding
    // loses no pixel. With 100 free and three children of flex 1 the shares are 33, 67 / 2 = 33
    // and 34. The test also prevents a division by zero once the flex is used up.
    if (flex_sum > 0) {
      const int flex = box->FlexOf(shown[i]);
      const int extra = free_space * flex / flex_sum;
      main += extra;
      free_space -= extra;
      flex_sum -= flex;
    }
    // Only stretching ignores the preferred cross size; the other alignments keep it but never
    // exceed the area.
    int cross = box->settings.cross_axis_alignment == CEF_AXIS_ALIGNMENT_STRETCH ? cross_total
                                                                              : std::min(cross_total, h ? pref[i].height
                                                                                                        : pref[i].width);
    int cross_pos = h ? area.y : area.x;
    // With 40 pixels across and a child of 24, centring moves it by 8 and end alignment by 16;
    // other alignments stay at the start.
    if (box->settings.cross_axis_alignment == CEF_AXIS_ALIGNMENT_CENTER) cross_pos += (cross_total - cross) / 2;
    if (box->settings.cross_axis_alignment == CEF_AXIS_ALIGNMENT_END) cross_pos += cross_total - cross;
    shown[i]->SetBounds(h ? CefRect(pos, cross_pos, main, cross) : CefRect(cross_pos, pos, cross, main));
    pos += main + box->settings.between_child_spacing;
  }
}

// Plain panels.
class PanelImpl : public PanelT<CefPanel> {
 public:
  explicit PanelImpl(CefRefPtr<CefPanelDelegate> d) { delegate = d.get(); }
  CefString GetTypeString() override { return "Panel"; }
  IMPLEMENT_REFCOUNTING(PanelImpl);
};

// Label and menu buttons. Text is measured as 8 pixels a character.
template <class I>
class LabelButtonT : public ButtonT<I> {
 public:
  void SetText(const CefString& text) override {
    text_ = text;
    this->layout_valid = false;
  }
  CefString GetText() override { return text_; }
  void SetImage(cef_button_state_t state, CefRefPtr<CefImage> image) override { images_[state] = image; }
  CefRefPtr<CefImage> GetImage(cef_button_state_t state) override {
    auto it = images_.find(state);
    return it == images_.end() ? nullptr : it->second;
  }
  void SetTextColor(cef_button_state_t state, cef_color_t color) override { colors_[state] = color; }
  cef_color_t GetTextColor(cef_button_state_t state) override {
    auto it = colors_.find(state);
    return it == colors_.end() ? 0xFF000000 : it->second;
  }
  void SetEnabledTextColors(cef_color_t color) override {
    colors_[CEF_BUTTON_STATE_NORMAL] = colors_[CEF_BUTTON_STATE_HOVERED] = colors_[CEF_BUTTON_STATE_PRESSED] = color;
  }
  void SetMinimumSize(const CefSize& size) override { min_ = size; }
  void SetMaximumSize(const CefSize& size) override { max_ = size; }
  // Text of 4 units with a 16x16 image needs 16 + 32 + 16 = 64 by max(24, 16 + 8) = 24. The
  // minimum size applies last and can only enlarge this.
  CefSize IntrinsicSize() override {
    int w = 16 + 8 * static_cast<int>(text_.ToString16().size()), h = 24;
    if (auto image = GetImage(CEF_BUTTON_STATE_NORMAL)) {
      w += static_cast<int>(image->GetWidth());
      h = std::max(h, static_cast<int>(image->GetHeight()) + 8);
    }
    return CefSize(std::max(w, min_.width), std::max(h, min_.height));
  }
  CefSize OwnMinimumSize() override { return min_; }

 protected:
  CefString text_;
  CefSize min_, max_;
  std::map<int, CefRefPtr<CefImage>> images_;
  std::map<int, cef_color_t> colors_;
};

class LabelButtonImpl : public LabelButtonT<CefLabelButton> {
 public:
  LabelButtonImpl(CefRefPtr<CefButtonDelegate> d, const CefString& text) {
    delegate = d.get();
    text_ = text;
    focusable = true;
  }
  CefString GetTypeString() override { return "LabelButton"; }
  CefRefPtr<CefMenuButton> AsMenuButton() override { return nullptr; }
  void Click() override {
    if (!enabled) return;
    if (auto d = dynamic_cast<CefButtonDelegate*>(delegate.get())) d->OnButtonPressed(this);
  }
  IMPLEMENT_REFCOUNTING(LabelButtonImpl);
};

// Has no state or effect of its own: the pressed look is set and cleared by WindowImpl's Menu and
// CancelMenu. A new one goes with each press.
class PressedLockImpl : public CefMenuButtonPressedLock {
 public:
  IMPLEMENT_REFCOUNTING(PressedLockImpl);
};

class MenuButtonImpl : public LabelButtonT<CefMenuButton> {
 public:
  MenuButtonImpl(CefRefPtr<CefMenuButtonDelegate> d, const CefString& text) {
    delegate = d.get();
    text_ = text;
  }
  CefString GetTypeString() override { return "MenuButton"; }
  CefRefPtr<CefMenuButton> AsMenuButton() override { return this; }
  void ShowMenu(CefRefPtr<CefMenuModel> model, const CefPoint& point, cef_menu_anchor_position_t anchor) override {
    WindowImpl* window = Window();
    if (!window) return;
    // The button passes itself along so that the window can show it pressed until the menu closes.
    ShowWindowMenu(window, model, point, anchor, this);
  }
  void TriggerMenu() override { Click(); }
  void Click() override {
    if (!enabled) return;
    auto d = dynamic_cast<CefMenuButtonDelegate*>(delegate.get());
    if (!d) return;
    // The lower left corner of the button in its own coordinates, turned into a screen point in
    // place, so a menu can open right below it.
    CefPoint below(0, bounds.height);
    ConvertPointToScreen(below);
    d->OnMenuButtonPressed(this, below, new PressedLockImpl);
  }
  IMPLEMENT_REFCOUNTING(MenuButtonImpl);
};

class TextfieldImpl : public ViewT<CefTextfield> {
 public:
  explicit TextfieldImpl(CefRefPtr<CefTextfieldDelegate> d) {
    delegate = d.get();
    focusable = true;
  }
  CefString GetTypeString() override { return "Textfield"; }
  void SetText(const CefString& text) override { text_ = text; }
  CefString GetText() override { return text_; }
  void SetTextColor(cef_color_t color) override { color_ = color; }
  cef_color_t GetTextColor() override { return color_; }
  void SetReadOnly(bool read_only) override { read_only_ = read_only; }
  bool IsReadOnly() override { return read_only_; }
  void SetPlaceholderText(const CefString& text) override { placeholder_ = text; }
  // The delegate sees each key first, even when the field is disabled or read-only, and true from
  // it ends the handling. After that a result of true means that the text changed.
  bool SendKeyEvent(const CefKeyEvent& event) override {
    if (auto d = dynamic_cast<CefTextfieldDelegate*>(delegate.get()))
      if (d->OnKeyEvent(this, event)) return true;
    if (!enabled || read_only_) return false;
    // Characters go to the end of the text, as there is no caret. Control characters below 0x20
    // are refused, so the character message that follows Backspace inserts nothing; the key-down
    // branch below does the deleting.
    if (event.type == KEYEVENT_CHAR && event.character >= 0x20) {
      text_ = text_.ToString16() + std::u16string(1, event.character);
      return true;
    }
    if (event.type == KEYEVENT_RAWKEYDOWN && event.windows_key_code == 8 && !text_.empty()) {
      std::u16string t = text_;
      t.pop_back();
      text_ = t;
      return true;
    }
    return false;
  }
  CefSize IntrinsicSize() override { return CefSize(120, 24); }

 private:
  CefString text_, placeholder_;
  cef_color_t color_ = 0xFF000000;
  bool read_only_ = false;
  IMPLEMENT_REFCOUNTING(TextfieldImpl);
};

}  // namespace cef_views

CefRefPtr<CefPanel> CefPanel::CreatePanel(CefRefPtr<CefPanelDelegate> delegate) {
  return new cef_views::PanelImpl(delegate);
}
CefRefPtr<CefLabelButton> CefLabelButton::CreateLabelButton(CefRefPtr<CefButtonDelegate> delegate,
                                                            const CefString& text) {
  return new cef_views::LabelButtonImpl(delegate, text);
}
CefRefPtr<CefMenuButton> CefMenuButton::CreateMenuButton(CefRefPtr<CefMenuButtonDelegate> delegate,
                                                         const CefString& text) {
  return new cef_views::MenuButtonImpl(delegate, text);
}
CefRefPtr<CefTextfield> CefTextfield::CreateTextfield(CefRefPtr<CefTextfieldDelegate> delegate) {
  return new cef_views::TextfieldImpl(delegate);
}
