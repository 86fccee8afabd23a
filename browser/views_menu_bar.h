// A row of menu buttons, one per top-level menu, with mnemonics and arrow-key travel between menus.
#pragma once

#include <map>
#include <vector>

#include "include/views/cef_menu_button.h"

namespace client {

class MenuBarViewOwner {
 public:
  virtual void OnMenuBarCommand(CefRefPtr<CefMenuModel> menu_model, int command_id,
                                cef_event_flags_t event_flags) = 0;

 protected:
  virtual ~MenuBarViewOwner() = default;
};

class MenuBarView : public CefMenuButtonDelegate, public CefMenuModelDelegate {
 public:
  MenuBarView(MenuBarViewOwner* owner, int first_menu_id);

  // Adds a menu labelled `label` (an "&" marks its mnemonic); its view id goes to `menu_id`.
  CefRefPtr<CefMenuModel> AddMenu(const CefString& label, int* menu_id = nullptr);
  CefRefPtr<CefPanel> GetPanel();
  bool HasMenuId(int menu_id) const;
  // Mnemonics: true when the key opened a menu.
  bool HandleKey(const CefKeyEvent& event);
  void SetMenuFocusable(bool focusable);
  void Reset();

  // CefMenuButtonDelegate
  void OnMenuButtonPressed(CefRefPtr<CefMenuButton> menu_button, const CefPoint& screen_point,
                           CefRefPtr<CefMenuButtonPressedLock> button_pressed_lock) override;
  // CefMenuModelDelegate
  void ExecuteCommand(CefRefPtr<CefMenuModel> menu_model, int command_id, cef_event_flags_t event_flags) override;
  void MouseOutsideMenu(CefRefPtr<CefMenuModel> menu_model, const CefPoint& screen_point) override;
  void UnhandledOpenSubmenu(CefRefPtr<CefMenuModel> menu_model, bool is_rtl) override;
  void UnhandledCloseSubmenu(CefRefPtr<CefMenuModel> menu_model, bool is_rtl) override;
  void MenuClosed(CefRefPtr<CefMenuModel> menu_model) override;

  // The view id of the menu whose button is pressed, or -1.
  int GetActiveMenuId();
  // The mnemonic recorded for a lower-case character, or -1.
  int MenuIdForMnemonic(char16_t c) const;

 private:
  void EnsurePanel();
  void OpenMenuButton(CefRefPtr<CefView> button);
  void MoveToMenu(int offset);

  MenuBarViewOwner* const owner_;
  const int first_menu_id_;
  int next_menu_id_;
  CefRefPtr<CefPanel> panel_;
  std::vector<CefRefPtr<CefMenuModel>> models_;
  bool keyboard_navigation_ = false;
  std::map<char16_t, int> mnemonics_;

  IMPLEMENT_REFCOUNTING(MenuBarView);
};

}  // namespace client
