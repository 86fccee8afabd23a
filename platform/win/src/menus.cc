// Menus: items with states and submenus. TrackPopupMenu answers the command a test chose, or
// with an X display shows the menu as a window the person chooses from (mouse or keys).
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "../testing/window_testing.h"
#include "ui_internal.h"
#include "utf_internal.h"
#include "win/internal/gdi_surface.h"
#include "win/keyboard.h"
#include "win/menus.h"
#include "win/window_layout.h"
#include "x_display.h"

namespace {

// An item is a command with an id or the opener of a submenu, whose id stays 0. The text keeps its
// & marks; ItemLayout drops them for display.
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

// A menu handle is a key into this table, not an address, so a handle of a destroyed menu is
// simply not found. The mutex guards all the fields and is not recursive: functions that lock it
// must not call each other while holding it.
struct MenuTables {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Menu> menus;
  // Advanced before use, so the first handle is 0x50004. Handles are not reused after DestroyMenu.
  std::uintptr_t next = 0x50000;
  std::vector<orvik::win::testing::ShownMenu> shown;
  bool recording = false;
};
MenuTables& M() {
  static auto* m = new MenuTables;
  return *m;
}

// The caller holds the mutex, and the pointer is good only while it does: another thread could
// erase the menu afterwards.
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
  // The caller holds the mutex. The result points into an items vector, so it must not be kept
  // across an insertion or removal.
  Menu* m = Find(h);
  if (!m) return nullptr;
  // A position counts in this menu alone; submenus are not entered.
  if (flags & MF_BYPOSITION) return which < m->items.size() ? &m->items[which] : nullptr;
  for (auto& item : m->items) {
    if (!item.submenu && item.id == which && !(item.flags & MF_SEPARATOR)) return &item;
    // Depth first, so with duplicate ids the first in display order wins. An item that opens a
    // submenu is never itself found by command, and a submenu already destroyed yields nothing.
    if (item.submenu)
      if (MenuItem* found = Locate(item.submenu, which, flags)) return found;
  }
  return nullptr;
}

// The caller holds the mutex. An unknown command counts as disabled.
bool CommandEnabled(HMENU h, UINT id) {
  MenuItem* item = Locate(h, id, MF_BYCOMMAND);
  return item && !(item->flags & (MF_GRAYED | MF_DISABLED));
}

// A shown menu: its items as they were when it opened, the highlighted one and the outcome.
struct MenuWindow {
  // A copy, so the mutex need not be held while the menu is on the screen.
  std::vector<MenuItem> items;
  // Runs parallel to items: the same index names the same item.
  std::vector<RECT> rects;  // client rectangles of the items
  // -1 when no item is highlighted.
  int hot = -1;
  bool done = false;
  // 0 means dismissed without a choice.
  UINT command = 0;
};

constexpr wchar_t kMenuClass[] = L"#32768";
// In pixels. The space left of kTextLeft holds the check mark.
constexpr int kItemHeight = 24, kSeparatorHeight = 9, kTextLeft = 28, kMinWidth = 160;

// Serves both measuring and painting, so the window's width fits the text drawn later. The caller
// owns the layout and releases it with g_object_unref.
PangoLayout* ItemLayout(cairo_t* cr, const std::wstring& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans, DejaVu Sans");
  pango_font_description_set_absolute_size(desc, 12.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  std::wstring shown;
  for (wchar_t c : text)
    if (c != L'&') shown += c;
  pango_layout_set_text(layout, orvik_win_internal::WideToUtf8(shown).c_str(), -1);
  return layout;
}

bool Selectable(const MenuItem& item) { return !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

// Records the outcome; the window itself is destroyed by RunMenuWindow once its loop has seen
// done.
void Finish(HWND hwnd, MenuWindow* m, UINT command) {
  m->done = true;
  m->command = command;
  PostMessageW(hwnd, WM_NULL, 0, 0);  // wakes the menu's loop
}

UINT RunMenuWindow(HMENU h, int x, int y, HWND owner);

// Opens the submenu of an item or chooses its command.
void Choose(HWND hwnd, MenuWindow* m, int index) {
  // The index is -1 when the pointer or the highlight is on no item.
  if (index < 0 || !Selectable(m->items[index])) return;
  const MenuItem& item = m->items[index];
  if (!item.submenu) {
    Finish(hwnd, m, item.id);
    return;
  }
  // The submenu opens at the item's upper right corner. RunMenuWindow wants screen coordinates,
  // the rectangle has client ones.
  RECT r = m->rects[index];
  POINT at{r.right, r.top};
  ClientToScreen(hwnd, &at);
  // Runs a nested message loop and returns once the submenu has closed.
  UINT command = RunMenuWindow(item.submenu, at.x, at.y, hwnd);
  // The submenu held the mouse capture; without it this menu would miss clicks outside its window.
  SetCapture(hwnd);
  // A command closes this menu too, and so on up through each open level. A dismissed submenu
  // leaves this one open.
  if (command) Finish(hwnd, m, command);
}

int ItemAt(MenuWindow* m, POINT pt) {
  // PtInRect leaves out the right and bottom edges, so neighbouring items don't both match. The
  // thin strips above the first and below the last item give -1.
  for (std::size_t i = 0; i < m->rects.size(); ++i)
    if (PtInRect(&m->rects[i], pt)) return static_cast<int>(i);
  return -1;
}

LRESULT CALLBACK MenuProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* m = reinterpret_cast<MenuWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // RunMenuWindow sets the pointer after creating the window and clears it before destroying it;
  // messages outside that span get default handling.
  if (!m) return DefWindowProcW(hwnd, msg, wp, lp);
  POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      if (cairo_t* cr = orvik::win::internal::DcCairo(dc)) {
        // Paired with the restore below, so colour and line width don't leak into later drawing on
        // this context.
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
        cairo_paint(cr);
        for (std::size_t i = 0; i < m->items.size(); ++i) {
          const MenuItem& item = m->items[i];
          const RECT& r = m->rects[i];
          if (item.flags & MF_SEPARATOR) {
            cairo_set_source_rgb(cr, 0.84, 0.84, 0.84);
            cairo_rectangle(cr, 4, (r.top + r.bottom) / 2, r.right - 8, 1);
            cairo_fill(cr);
            // A separator has no text, highlight or marks.
            continue;
          }
          if (static_cast<int>(i) == m->hot && Selectable(item)) {
            cairo_set_source_rgb(cr, 0.80, 0.91, 0.99);
            cairo_rectangle(cr, r.left + 2, r.top, r.right - r.left - 4, r.bottom - r.top);
            cairo_fill(cr);
          }
          const double grey = Selectable(item) ? 0.0 : 0.55;
          cairo_set_source_rgb(cr, grey, grey, grey);
          PangoLayout* layout = ItemLayout(cr, item.text);
          int tw, th;
          pango_layout_get_pixel_size(layout, &tw, &th);
          // Centres the text in its row: in a 24 pixel row, text 16 high starts 4 pixels down.
          cairo_move_to(cr, kTextLeft, r.top + (r.bottom - r.top - th) / 2.0);
          pango_cairo_show_layout(cr, layout);
          g_object_unref(layout);
          if (item.flags & MF_CHECKED) {
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, 9, r.top + 12);
            cairo_line_to(cr, 13, r.top + 16);
            cairo_line_to(cr, 19, r.top + 8);
            cairo_stroke(cr);
          }
          if (item.submenu) {
            cairo_move_to(cr, r.right - 14, r.top + 8);
            cairo_line_to(cr, r.right - 10, r.top + 12);
            cairo_line_to(cr, r.right - 14, r.top + 16);
            cairo_stroke(cr);
          }
        }
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
        cairo_set_line_width(cr, 1);
        // The half pixel offset puts the one pixel line on pixel centres, which keeps it sharp.
        cairo_rectangle(cr, 0.5, 0.5, client.right - 1, client.bottom - 1);
        cairo_stroke(cr);
        cairo_restore(cr);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE: {
      // This may be a separator or a disabled item: painting doesn't highlight those, and Choose
      // refuses them.
      int hot = ItemAt(m, pt);
      if (hot != m->hot) {
        m->hot = hot;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      RECT client;
      GetClientRect(hwnd, &client);
      // The mouse capture brings clicks outside the window here, with coordinates beyond the
      // client area.
      if (!PtInRect(&client, pt)) Finish(hwnd, m, 0);  // a click elsewhere dismisses the menu
      return 0;
    }
    case WM_LBUTTONUP:
      // The choice falls on release, for the item then under the pointer; a release over no item
      // does nothing.
      Choose(hwnd, m, ItemAt(m, pt));
      return 0;
    case WM_KEYDOWN: {
      const int n = static_cast<int>(m->items.size());
      if (wp == VK_ESCAPE) Finish(hwnd, m, 0);
      if (wp == VK_RETURN || wp == VK_RIGHT) Choose(hwnd, m, m->hot);
      if ((wp == VK_DOWN || wp == VK_UP) && n > 0) {
        int step = wp == VK_DOWN ? 1 : -1;
        int i = m->hot;
        // Steps with wrap-around to the next selectable item; the count of tries ends the search
        // when there is none.
        for (int tries = 0; tries < n; ++tries) {
          // With three items and no highlight (-1), Down gives (-1 + 1 + 3) % 3 = 0, the first. Up
          // starts from 0 instead and gives (0 - 1 + 3) % 3 = 2, the last; starting from -1 it
          // would skip to 1.
          i = ((i < 0 && step < 0 ? 0 : i) + step + n) % n;
          if (Selectable(m->items[i])) break;
        }
        m->hot = i;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Shows the menu and blocks in a message loop of its own until it closes, then returns the command
// or 0. The mutex must not be held by the caller: it is locked here, and window procedures run by
// the loop may call the menu functions.
UINT RunMenuWindow(HMENU h, int x, int y, HWND owner) {
  MenuWindow m;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Menu* menu = Find(h);
    if (!menu) return 0;
    m.items = menu->items;
  }
  // The initializer of a static local runs once, so the class is registered when the first menu
  // opens.
  static bool registered = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = MenuProc;
    wc.lpszClassName = kMenuClass;
    RegisterClassExW(&wc);
    return true;
  }();
  (void)registered;
  int width = kMinWidth, top = 2;
  // Text must be measured before the window exists, and a layout needs a cairo context; a one
  // pixel image provides it.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  for (const MenuItem& item : m.items) {
    const int height = (item.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    PangoLayout* layout = ItemLayout(cr, item.text);
    int tw, th;
    pango_layout_get_pixel_size(layout, &tw, &th);
    g_object_unref(layout);
    // Text 120 pixels wide gives 28 + 120 + 40 = 188; text of 80 would give 148, and the minimum
    // of 160 applies.
    width = std::max(width, kTextLeft + tw + 40);
    m.rects.push_back({0, top, 0, top + height});
    top += height;
  }
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  // The widest item is known only now, and the rows all extend to it.
  for (RECT& r : m.rects) r.right = width;
  const int height = top + 2;
  // Kept on the monitor's work area, as the system places menus.
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  POINT at{x, y};
  if (GetMonitorInfoW(MonitorFromPoint(at, 0), &info)) {
    // A menu that would cross the right edge opens to the left of the point: at x = 1900 with
    // width 160 and an edge at 1920 it moves to 1740. One too tall is pushed up just enough, but
    // not above the work area.
    if (x + width > info.rcWork.right) x = std::max<int>(info.rcWork.left, x - width);
    if (y + height > info.rcWork.bottom) y = std::max<int>(info.rcWork.top, info.rcWork.bottom - height);
  }
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, kMenuClass, L"", WS_POPUP, x, y, width, height,
                              owner, nullptr, nullptr, nullptr);
  if (!hwnd) return 0;
  // The window points to a local variable, so the pointer must be cleared before this function
  // returns.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m));
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  HWND previous_capture = GetCapture();
  SetCapture(hwnd);
  // The menu's loop: keys go to the menu while it is open.
  while (!m.done) {
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
      // WM_QUIT was meant for the application's loop, so it is posted again for the loop outside.
      // Nested menus pass it on in the same way.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // The menu is shown without being activated, so keys are addressed to the window with the
    // focus. Redirecting before TranslateMessage sends the resulting characters here as well.
    if (msg.message == WM_KEYDOWN || msg.message == WM_CHAR || msg.message == WM_KEYUP) msg.hwnd = hwnd;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // If another window has taken the capture meanwhile, it keeps it.
  if (GetCapture() == hwnd) {
    ReleaseCapture();
    if (previous_capture && IsWindow(previous_capture)) SetCapture(previous_capture);
  }
  // Messages sent during destruction then find no MenuWindow and get default handling.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
  return m.command;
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
    // The handles are collected before the erase, which destroys the items.
    for (auto& item : m->items)
      if (item.submenu) subs.push_back(item.submenu);
    M().menus.erase(reinterpret_cast<std::uintptr_t>(h));
  }
  // Done after unlocking, because each call locks the mutex again. This repeats down through the
  // nested submenus.
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

BOOL InsertMenuW(HMENU h, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Menu* m = Find(h);
  if (!m) return FALSE;
  MenuItem item;
  // Only state bits are stored. MF_POPUP is not: GetMenuState derives it from the submenu handle.
  item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR);
  // With MF_POPUP the id parameter carries the submenu's handle.
  if (flags & MF_POPUP)
    item.submenu = reinterpret_cast<HMENU>(id);
  else
    item.id = static_cast<UINT>(id);
  if (text && !(flags & MF_SEPARATOR)) item.text = text;
  // The end is the default, and it also applies when no item has the command given.
  std::size_t at = m->items.size();
  if (flags & MF_BYPOSITION) {
    // A position past the end appends.
    at = std::min<std::size_t>(position, m->items.size());
  } else if (position != static_cast<UINT>(-1)) {
    // Looks at this menu's own commands only, not into submenus as Locate does.
    for (std::size_t i = 0; i < m->items.size(); ++i)
      if (!m->items[i].submenu && m->items[i].id == position) at = i;
  }
  m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), item);
  return TRUE;
}

BOOL AppendMenuW(HMENU h, UINT flags, UINT_PTR id, LPCWSTR text) {
  // -1 without MF_BYPOSITION makes InsertMenuW skip its search and append.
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
      // By command, only this menu's own command items can be removed; an item with a submenu has
      // to be named by position.
      it = std::find_if(m->items.begin(), m->items.end(), [&](auto& i) { return !i.submenu && i.id == position; });
    }
    if (it == m->items.end()) return FALSE;
    sub = it->submenu;
    m->items.erase(it);
  }
  // The submenu goes with its item, after the mutex is released, since DestroyMenu locks it.
  if (sub) DestroyMenu(sub);
  return TRUE;
}

HMENU GetSubMenu(HMENU h, int pos) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Menu* m = Find(h);
  if (!m || pos < 0 || static_cast<std::size_t>(pos) >= m->items.size()) return nullptr;
  // Null for an item that has no submenu.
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
  // An item with a submenu has no command, so it gives the same answer as a bad position.
  if (item.submenu) return static_cast<UINT>(-1);
  return item.id;
}

UINT EnableMenuItem(HMENU h, UINT which, UINT enable) {
  std::lock_guard<std::mutex> lock(M().mutex);
  // The last argument carries both the new state and, through MF_BYPOSITION, how to read the item
  // number.
  MenuItem* item = Locate(h, which, enable);
  if (!item) return static_cast<UINT>(-1);
  UINT old = item->flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together. MF_ENABLED is 0, so passing it clears them.
  item->flags = (item->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

DWORD CheckMenuItem(HMENU h, UINT which, UINT check) {
  std::lock_guard<std::mutex> lock(M().mutex);
  MenuItem* item = Locate(h, which, check);
  if (!item) return static_cast<DWORD>(-1);
  DWORD old = item->flags & MF_CHECKED;
  // MF_UNCHECKED is 0, so passing it removes the mark.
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
    // The number of submenu items goes above the low eight bits: three items give 0x300, with
    // MF_POPUP (0x10) 0x310 plus the item's own state.
    state |= MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
  }
  return state;
}

int GetMenuStringW(HMENU h, UINT which, LPWSTR out, int max, UINT flags) {
  std::lock_guard<std::mutex> lock(M().mutex);
  MenuItem* item = Locate(h, which, flags);
  if (!item) return 0;
  // Without a buffer the answer is the text's length, not counting the terminator.
  if (!out || max <= 0) return static_cast<int>(item->text.size());
  // One place is kept for the terminator: "Options" with a max of 5 is cut to "Opti", and 4 is
  // returned.
  int n = std::min<int>(static_cast<int>(item->text.size()), max - 1);
  std::copy_n(item->text.c_str(), n, out);
  out[n] = 0;
  return n;
}

// The order is fixed: record the menu, tell the owner that it opens, get a command, check it, tell
// the owner that it closed, and only then deliver the command. The mutex is released around the
// window calls, because the owner may change menus while handling them.
BOOL TrackPopupMenu(HMENU h, UINT flags, int x, int y, int, HWND hwnd, const RECT*) {
  UINT command;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (!Find(h)) return FALSE;
    if (M().recording) M().shown.push_back({h, {x, y}});
  }
  if (hwnd) orvik_win_internal::CallWindow(hwnd, WM_ENTERMENULOOP, TRUE, 0);
  // A test's choice; else the person's on the display; without one nobody chooses: dismissed.
  if (!orvik_win_internal::TakeNextMenuCommand(&command))
    command = orvik_win_internal::XDisplayActive() ? RunMenuWindow(h, x, y, hwnd) : 0;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    // Checked after the choice, so changes the owner made on entering the menu loop count, and a
    // test's command for a disabled or absent item is dropped.
    if (command && !CommandEnabled(h, command)) command = 0;
  }
  if (hwnd) orvik_win_internal::CallWindow(hwnd, WM_EXITMENULOOP, TRUE, 0);
  // Here the return value is the command itself, 0 meaning none, and no WM_COMMAND follows.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(command);
  // Posted rather than sent, so the owner handles it from its message loop after this call.
  if (command && hwnd && !(flags & TPM_NONOTIFY)) PostMessageW(hwnd, WM_COMMAND, command, 0);
  return TRUE;
}

// Windows have no menu bar here.
HMENU GetMenu(HWND) { return nullptr; }

namespace orvik::win::testing {

// Returns a copy, which the caller can read without the mutex.
std::vector<ShownMenu> ShownMenus() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().shown;
}

void RecordShownMenus(bool on) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().recording = on;
  // Switching recording off also discards what was recorded; ClearShownMenus empties the list and
  // leaves recording as it is.
  if (!on) M().shown.clear();
}

void ClearShownMenus() {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().shown.clear();
}

}  // namespace orvik::win::testing
