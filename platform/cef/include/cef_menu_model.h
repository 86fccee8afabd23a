// Menus: an ordered list of commands, separators and sub-menus.
#pragma once

#include "include/cef_base.h"
#include "include/internal/cef_input_types.h"

class CefMenuModel;

// 0 text, 1 hovered text, 2 accelerator, 3 hovered accelerator, 4 background, 5 hovered background.
typedef enum {
  CEF_MENU_COLOR_TEXT = 0,
  CEF_MENU_COLOR_TEXT_HOVERED,
  CEF_MENU_COLOR_TEXT_ACCELERATOR,
  CEF_MENU_COLOR_TEXT_ACCELERATOR_HOVERED,
  CEF_MENU_COLOR_BACKGROUND,
  CEF_MENU_COLOR_BACKGROUND_HOVERED,
  CEF_MENU_COLOR_COUNT,
} cef_menu_color_type_t;

class CefMenuModelDelegate : public virtual CefBaseRefCounted {
 public:
  virtual void ExecuteCommand(CefRefPtr<CefMenuModel> /*menu_model*/, int /*command_id*/,
                              cef_event_flags_t /*event_flags*/) {}
  virtual void MouseOutsideMenu(CefRefPtr<CefMenuModel> /*menu_model*/, const CefPoint& /*screen_point*/) {}
  virtual void UnhandledOpenSubmenu(CefRefPtr<CefMenuModel> /*menu_model*/, bool /*is_rtl*/) {}
  virtual void UnhandledCloseSubmenu(CefRefPtr<CefMenuModel> /*menu_model*/, bool /*is_rtl*/) {}
  virtual void MenuWillShow(CefRefPtr<CefMenuModel> /*menu_model*/) {}
  virtual void MenuClosed(CefRefPtr<CefMenuModel> /*menu_model*/) {}
};

class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefMenuModel> CreateMenuModel(CefRefPtr<CefMenuModelDelegate> delegate);

  virtual bool IsSubMenu() = 0;
  virtual bool Clear() = 0;
  virtual size_t GetCount() = 0;
  virtual bool AddSeparator() = 0;
  virtual bool AddItem(int command_id, const CefString& label) = 0;
  virtual bool AddCheckItem(int command_id, const CefString& label) = 0;
  virtual CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label) = 0;
  virtual bool InsertItemAt(size_t index, int command_id, const CefString& label) = 0;
  virtual bool Remove(int command_id) = 0;
  virtual bool RemoveAt(size_t index) = 0;
  virtual int GetIndexOf(int command_id) = 0;
  // -1 for an index out of range.
  virtual int GetCommandIdAt(size_t index) = 0;
  virtual CefString GetLabelAt(size_t index) = 0;
  virtual cef_menu_item_type_t GetTypeAt(size_t index) = 0;
  virtual bool IsEnabled(int command_id) = 0;
  virtual bool SetEnabled(int command_id, bool enabled) = 0;
  virtual CefRefPtr<CefMenuModel> GetSubMenuAt(size_t /*index*/) { return nullptr; }
  virtual bool SetAcceleratorAt(size_t /*index*/, int /*key_code*/, bool /*shift*/, bool /*ctrl*/, bool /*alt*/) {
    return false;
  }
  // Index -1 sets the colour of all items.
  virtual bool SetColorAt(int /*index*/, cef_menu_color_type_t /*type*/, cef_color_t /*color*/) { return false; }
  virtual bool GetColorAt(int /*index*/, cef_menu_color_type_t /*type*/, cef_color_t& /*color*/) { return false; }
  virtual CefRefPtr<CefMenuModelDelegate> GetDelegate() { return nullptr; }
};
