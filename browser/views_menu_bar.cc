/*
 * Builds a panel of menu buttons and opens their menus by mouse, mnemonic or arrow key. Buttons
 * get consecutive view ids from first_menu_id_, and a button's id less that start is the index of
 * its model, which ties the panel, models_ and mnemonics_ together. The ways of opening a menu
 * from code go through OpenMenuButton, whose trigger leads to OnMenuButtonPressed, where the menu
 * is shown. keyboard_navigation_ records that the keyboard opened the current menu, so that a
 * resting mouse pointer does not take over.
 */
#include "browser/views_menu_bar.h"

#include <optional>

#include "browser/views_colors.h"
#include "include/views/cef_window.h"

namespace client {

namespace {

constexpr int kMenuBarGroupId = 100;

// The character after the first single "&"; "&&" is a literal ampersand and the search goes on.
std::optional<char16_t> Mnemonic(const std::u16string& label) {
  size_t pos = 0;
  while ((pos = label.find(u'&', pos)) != std::u16string::npos) {
    // An "&" at the very end has no character to mark, so the label gets no mnemonic.
    if (pos + 1 >= label.size()) return std::nullopt;
    if (label[pos + 1] != u'&') return cef_string_utf16_to_lower(std::u16string(1, label[pos + 1]))[0];
    pos += 1;
  }
  return std::nullopt;
}

}  // namespace

MenuBarView::MenuBarView(MenuBarViewOwner* owner, int first_menu_id)
    : owner_(owner), first_menu_id_(first_menu_id), next_menu_id_(first_menu_id) {}

// Creates the panel on first need, and again after Reset has dropped it.
void MenuBarView::EnsurePanel() {
  if (panel_) return;
  panel_ = CefPanel::CreatePanel(nullptr);
  ViewsColors::StylePanel(panel_);
  CefBoxLayoutSettings settings;
  settings.horizontal = true;
  settings.cross_axis_alignment = CEF_AXIS_ALIGNMENT_STRETCH;
  panel_->SetToBoxLayout(settings);
}

// The id counter and models_ must grow together, since OnMenuButtonPressed turns an id back into
// an index.
CefRefPtr<CefMenuModel> MenuBarView::AddMenu(const CefString& label, int* menu_id) {
  EnsurePanel();
  const int id = next_menu_id_++;
  if (menu_id) *menu_id = id;
  CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(this);
  ViewsColors::StyleMenu(model);
  models_.push_back(model);
  CefRefPtr<CefMenuButton> button = CefMenuButton::CreateMenuButton(this, label);
  button->SetID(id);
  ViewsColors::StyleButton(button);
  button->SetInkDropEnabled(true);
  button->SetGroupID(kMenuBarGroupId);
  panel_->AddChildView(button);
  // emplace keeps the first entry, so when two labels share a mnemonic the menu added earlier
  // answers to it.
  if (auto m = Mnemonic(label.ToString16())) mnemonics_.emplace(*m, id);
  return model;
}

CefRefPtr<CefPanel> MenuBarView::GetPanel() {
  EnsurePanel();
  return panel_;
}

// The upper end is exclusive: with a first id of 10 and three menus, 10 to 12 belong to this bar.
bool MenuBarView::HasMenuId(int menu_id) const { return menu_id >= first_menu_id_ && menu_id < next_menu_id_; }

int MenuBarView::MenuIdForMnemonic(char16_t c) const {
  auto it = mnemonics_.find(c);
  return it == mnemonics_.end() ? -1 : it->second;
}

// Takes plain key presses; combinations with Control or Alt are left to the caller, as are
// characters without a mnemonic.
bool MenuBarView::HandleKey(const CefKeyEvent& event) {
  if (!panel_ || event.type != KEYEVENT_RAWKEYDOWN) return false;
  if (event.modifiers & (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN)) return false;
  const char16_t c = cef_string_utf16_to_lower(std::u16string(1, event.character))[0];
  const int id = MenuIdForMnemonic(c);
  if (id < 0) return false;
  // Set before the menu opens, because OnMenuButtonPressed saves the flag and restores it after
  // showing the menu.
  keyboard_navigation_ = true;
  OpenMenuButton(panel_->GetViewForID(id));
  return true;
}

void MenuBarView::SetMenuFocusable(bool focusable) {
  if (!panel_) return;
  for (int id = first_menu_id_; id < next_menu_id_; ++id)
    if (auto view = panel_->GetViewForID(id)) view->SetFocusable(focusable);
  // Focus goes to the first menu when the buttons become focusable; making them unfocusable does
  // not move it.
  if (focusable)
    if (auto first = panel_->GetViewForID(first_menu_id_)) first->RequestFocus();
}

void MenuBarView::Reset() {
  panel_ = nullptr;
  models_.clear();
  mnemonics_.clear();
  // Ids start over, so ids handed out before the reset may name different menus afterwards.
  next_menu_id_ = first_menu_id_;
}

void MenuBarView::OnMenuButtonPressed(CefRefPtr<CefMenuButton> menu_button, const CefPoint& screen_point,
                                      CefRefPtr<CefMenuButtonPressedLock> /*lock*/) {
  const int index = menu_button->GetID() - first_menu_id_;
  if (index < 0 || index >= static_cast<int>(models_.size())) return;
  CefRefPtr<CefMenuModel> model = models_[index];
  CefPoint point = screen_point;
  // Moves the anchor by the button's width less 4, mirrored for right-to-left text: a button 60
  // wide shifts it 56 to the left, or 56 to the right.
  const int shift = menu_button->GetBounds().width - 4;
  point.x += cef_is_rtl() ? shift : -shift;
  // Showing the menu may close another one first, which clears the flag.
  const bool keyboard = keyboard_navigation_;
  menu_button->ShowMenu(model, point, CEF_MENU_ANCHOR_TOPLEFT);
  keyboard_navigation_ = keyboard;
}

void MenuBarView::ExecuteCommand(CefRefPtr<CefMenuModel> menu_model, int command_id,
                                 cef_event_flags_t event_flags) {
  if (owner_) owner_->OnMenuBarCommand(menu_model, command_id, event_flags);
}

// Switches menus while the pointer moves along the bar with a menu open. After keyboard travel, a
// pointer over the bar is ignored until it has left once; leaving clears the flag, and coming back
// switches menus again.
void MenuBarView::MouseOutsideMenu(CefRefPtr<CefMenuModel> /*menu_model*/, const CefPoint& screen_point) {
  if (!panel_) return;
  CefRefPtr<CefWindow> window = panel_->GetWindow();
  if (!window) return;
  CefPoint point = screen_point;
  if (!window->ConvertPointFromScreen(point)) return;
  const CefRect panel_bounds = panel_->GetBounds();
  const bool inside = panel_bounds.Contains(point.x, point.y);
  if (keyboard_navigation_) {
    if (inside) return;
    keyboard_navigation_ = false;
  }
  if (!inside) return;
  const int active = GetActiveMenuId();
  for (int id = first_menu_id_; id < next_menu_id_; ++id) {
    if (id == active) continue;
    CefRefPtr<CefView> button = panel_->GetViewForID(id);
    if (!button) continue;
    CefRect b = button->GetBounds();
    // Child bounds are mirrored within the panel for right-to-left text: in a panel 300 wide, a
    // button at 0 with width 60 lies at 240. Adding the panel's own offset then gives window
    // coordinates, to match the converted point.
    if (cef_is_rtl()) b.x = panel_bounds.width - b.x - b.width;
    b.x += panel_bounds.x;
    b.y += panel_bounds.y;
    if (b.Contains(point.x, point.y)) {
      OpenMenuButton(button);
      return;
    }
  }
}

void MenuBarView::UnhandledOpenSubmenu(CefRefPtr<CefMenuModel> /*menu_model*/, bool is_rtl) {
  MoveToMenu(is_rtl ? 1 : -1);
}

void MenuBarView::UnhandledCloseSubmenu(CefRefPtr<CefMenuModel> /*menu_model*/, bool is_rtl) {
  MoveToMenu(is_rtl ? -1 : 1);
}

void MenuBarView::MenuClosed(CefRefPtr<CefMenuModel> menu_model) {
  // A closing submenu leaves its top-level menu open, so keyboard travel goes on.
  if (menu_model && !menu_model->IsSubMenu()) keyboard_navigation_ = false;
}

int MenuBarView::GetActiveMenuId() {
  if (!panel_) return -1;
  for (int id = first_menu_id_; id < next_menu_id_; ++id) {
    CefRefPtr<CefView> view = panel_->GetViewForID(id);
    if (view && view->AsButton() && view->AsButton()->GetState() == CEF_BUTTON_STATE_PRESSED) return id;
  }
  return -1;
}

void MenuBarView::OpenMenuButton(CefRefPtr<CefView> view) {
  if (!view) return;
  CefRefPtr<CefButton> button = view->AsButton();
  CefRefPtr<CefLabelButton> label = button ? button->AsLabelButton() : nullptr;
  // Each conversion gives null for a view of another kind, so a view that is not a menu button is
  // ignored.
  CefRefPtr<CefMenuButton> menu_button = label ? label->AsMenuButton() : nullptr;
  if (!menu_button) return;
  if (menu_button->IsFocusable()) menu_button->RequestFocus();
  menu_button->TriggerMenu();
}

// Wraps round at both ends. With ids 10 to 12, going back from 10 gives a remainder of -1, which
// becomes index 2 and so id 12; going forward from 12 gives index 0.
void MenuBarView::MoveToMenu(int offset) {
  if (!panel_) return;
  const int n = next_menu_id_ - first_menu_id_;
  if (n <= 0) return;
  // Read before the menu is cancelled, since closing it releases the pressed button that marks it
  // as active.
  const int active = GetActiveMenuId();
  int index = (active + offset - first_menu_id_) % n;
  if (index < 0) index += n;
  if (CefRefPtr<CefWindow> window = panel_->GetWindow()) window->CancelMenu();
  // Set after CancelMenu, because the closing menu clears the flag in MenuClosed.
  keyboard_navigation_ = true;
  OpenMenuButton(panel_->GetViewForID(first_menu_id_ + index));
}

}  // namespace client
