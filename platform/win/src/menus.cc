// Menus: items with states and submenus; TrackPopupMenu records the request and answers the
// command a test chose.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "../testing/window_testing.h"
#include "ui_internal.h"
#include "win/menus.h"
#include "win/window_layout.h"

namespace {

struct MenuItem {
  std::wstring text;
  UINT id = 0;
  UINT flags = 0;
  HMENU submenu = nullptr;
};

struct Menu {
  bool popup = false;
  std::vector<MenuItem> items;
};

struct MenuTables {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Menu> menus;
  std::uintptr_t next = 0x50000;
  std::vector<orvik::win::testing::ShownMenu> shown;
};
MenuTables& M() {
  static auto* m = new MenuTables;
  return *m;
}

Menu* Find(HMENU h) {
  auto it = M().menus.find(reinterpret_cast<std::uintptr_t>(h));
  return it == M().menus.end() ? nullptr : &it->second;
}

HMENU New(bool popup) {
  std::lock_guard<std::mutex> lock(M().mutex);
  std::uintptr_t id = M().next += 4;
  M().menus[id].popup = popup;
  return reinterpret_cast<HMENU>(id);
}

// The item by command (searching submenus too) or by position; the menu that holds it.
MenuItem* Locate(HMENU h, UINT which, UINT flags) {
  Menu* m = Find(h);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) return which < m->items.size() ? &m->items[which] : nullptr;
  for (auto& item : m->items) {
    if (!item.submenu && item.id == which && !(item.flags & MF_SEPARATOR)) return &item;
    if (item.submenu)
      if (MenuItem* found = Locate(item.submenu, which, flags)) return found;
  }
  return nullptr;
}

bool CommandEnabled(HMENU h, UINT id) {
  MenuItem* item = Locate(h, id, MF_BYCOMMAND);
  return item && !(item->flags & (MF_GRAYED | MF_DISABLED));
}

}  // namespace

HMENU CreateMenu() { return New(false); }
HMENU CreatePopupMenu() { return New(true); }

BOOL DestroyMenu(HMENU h) {
  std::vector<HMENU> subs;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Menu* m = Find(h);
    if (!m) return FALSE;
    for (auto& item : m->items)
      if (item.submenu) subs.push_back(item.submenu);
    M().menus.erase(reinterpret_cast<std::uintptr_t>(h));
  }
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

BOOL InsertMenuW(HMENU h, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Menu* m = Find(h);
  if (!m) return FALSE;
  MenuItem item;
  item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR);
  if (flags & MF_POPUP)
    item.submenu = reinterpret_cast<HMENU>(id);
  else
    item.id = static_cast<UINT>(id);
  if (text && !(flags & MF_SEPARATOR)) item.text = text;
  std::size_t at = m->items.size();
  if (flags & MF_BYPOSITION) {
    at = std::min<std::size_t>(position, m->items.size());
  } else if (position != static_cast<UINT>(-1)) {
    for (std::size_t i = 0; i < m->items.size(); ++i)
      if (!m->items[i].submenu && m->items[i].id == position) at = i;
  }
  m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), item);
  return TRUE;
}

BOOL AppendMenuW(HMENU h, UINT flags, UINT_PTR id, LPCWSTR text) {
  return InsertMenuW(h, static_cast<UINT>(-1), flags & ~static_cast<UINT>(MF_BYPOSITION), id, text);
}

BOOL DeleteMenu(HMENU h, UINT position, UINT flags) {
  HMENU sub = nullptr;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Menu* m = Find(h);
    if (!m) return FALSE;
    auto it = m->items.end();
    if (flags & MF_BYPOSITION) {
      if (position < m->items.size()) it = m->items.begin() + position;
    } else {
      it = std::find_if(m->items.begin(), m->items.end(), [&](auto& i) { return !i.submenu && i.id == position; });
    }
    if (it == m->items.end()) return FALSE;
    sub = it->submenu;
    m->items.erase(it);
  }
  if (sub) DestroyMenu(sub);
  return TRUE;
}

HMENU GetSubMenu(HMENU h, int pos) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Menu* m = Find(h);
  if (!m || pos < 0 || static_cast<std::size_t>(pos) >= m->items.size()) return nullptr;
  return m->items[pos].submenu;
}

int GetMenuItemCount(HMENU h) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Menu* m = Find(h);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU h, int pos) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Menu* m = Find(h);
  if (!m || pos < 0 || static_cast<std::size_t>(pos) >= m->items.size()) return static_cast<UINT>(-1);
  const MenuItem& item = m->items[pos];
  if (item.submenu) return static_cast<UINT>(-1);
  return item.id;
}

UINT EnableMenuItem(HMENU h, UINT which, UINT enable) {
  std::lock_guard<std::mutex> lock(M().mutex);
  MenuItem* item = Locate(h, which, enable);
  if (!item) return static_cast<UINT>(-1);
  UINT old = item->flags & (MF_GRAYED | MF_DISABLED);
  item->flags = (item->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

DWORD CheckMenuItem(HMENU h, UINT which, UINT check) {
  std::lock_guard<std::mutex> lock(M().mutex);
  MenuItem* item = Locate(h, which, check);
  if (!item) return static_cast<DWORD>(-1);
  DWORD old = item->flags & MF_CHECKED;
  item->flags = (item->flags & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
  return old;
}

UINT GetMenuState(HMENU h, UINT which, UINT flags) {
  std::lock_guard<std::mutex> lock(M().mutex);
  MenuItem* item = Locate(h, which, flags);
  if (!item) return static_cast<UINT>(-1);
  UINT state = item->flags;
  if (item->submenu) {
    Menu* sub = Find(item->submenu);
    state |= MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
  }
  return state;
}

int GetMenuStringW(HMENU h, UINT which, LPWSTR out, int max, UINT flags) {
  std::lock_guard<std::mutex> lock(M().mutex);
  MenuItem* item = Locate(h, which, flags);
  if (!item) return 0;
  if (!out || max <= 0) return static_cast<int>(item->text.size());
  int n = std::min<int>(static_cast<int>(item->text.size()), max - 1);
  std::copy_n(item->text.c_str(), n, out);
  out[n] = 0;
  return n;
}

BOOL TrackPopupMenu(HMENU h, UINT flags, int x, int y, int, HWND hwnd, const RECT*) {
  UINT command;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (!Find(h)) return FALSE;
    M().shown.push_back({h, {x, y}});
  }
  if (hwnd) orvik_win_internal::CallWindow(hwnd, WM_ENTERMENULOOP, TRUE, 0);
  command = orvik_win_internal::TakeNextMenuCommand();
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (command && !CommandEnabled(h, command)) command = 0;
  }
  if (hwnd) orvik_win_internal::CallWindow(hwnd, WM_EXITMENULOOP, TRUE, 0);
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(command);
  if (command && hwnd && !(flags & TPM_NONOTIFY)) PostMessageW(hwnd, WM_COMMAND, command, 0);
  return TRUE;
}

HMENU GetMenu(HWND) { return nullptr; }

namespace orvik::win::testing {

std::vector<ShownMenu> ShownMenus() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().shown;
}

void ClearShownMenus() {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().shown.clear();
}

}  // namespace orvik::win::testing
