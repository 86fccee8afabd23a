// Message boxes: a window with the text and the type's buttons, run modally until the person
// answers it. Nobody answers on the person's behalf: without an X display the box cannot be shown
// and fails, as MessageBoxW does when it cannot make its window.
#include "win/message_box.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <deque>
#include <mutex>
#include <vector>

#include "../testing/message_box_testing.h"
#include "ui_internal.h"
#include "utf_internal.h"
#include "win/error.h"
#include "win/internal/gdi_surface.h"
#include "win/keyboard.h"
#include "win/window_layout.h"
#include "x_display.h"

namespace {

// Guards the three variables below. MessageBoxW lets go of it before it runs a box, so the testing
// calls are not held up while a box waits for its answer.
std::mutex g_mutex;
bool g_recording = false;
std::vector<winstub::testing::MessageBoxCall> g_calls;
// Taken from the front, one for each call of MessageBoxW, whether or not recording is on.
std::deque<int> g_answers;

constexpr wchar_t kBoxClass[] = L"OrvikMessageBox";
// The low four bits of the type choose the set of buttons. The default-button bits, 0x100 and
// 0x200, lie above them.
constexpr UINT kTypeMask = 0xF;
constexpr UINT kYesNoCancel = 0x3;
constexpr UINT kDefaultButton2 = 0x100;
constexpr UINT kDefaultButton3 = 0x200;
constexpr int kMargin = 12, kButtonWidth = 88, kButtonHeight = 26, kGap = 8, kWidth = 400;

// Lives on RunBox's stack while the window's user data points at it, so that pointer must be
// cleared before RunBox returns.
struct Box {
  std::wstring text;
  std::vector<int> buttons;
  int default_button = 0;
  int cancel = 0;  // what Escape and closing answer; 0 when the box has no such answer
  // Zero means not answered yet and keeps the modal loop going, so zero can never serve as an
  // answer.
  int answer = 0;
  int text_height = 0;
};

const wchar_t* Label(int id) {
  switch (id) {
    case IDOK: return L"OK";
    case IDCANCEL: return L"Cancel";
    case IDYES: return L"&Yes";
    case IDNO: return L"&No";
    default: return L"";
  }
}

// Measuring and painting both build their layout here, so the text wraps the same way in both and
// the measured height fits what is drawn. The caller owns the layout and releases it with
// g_object_unref.
PangoLayout* TextLayout(cairo_t* cr, const std::wstring& text, int width) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans, DejaVu Sans");
  // An absolute size is in device units, so the text is 12 pixels high whatever the font
  // resolution is.
  pango_font_description_set_absolute_size(desc, 12.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, orvik_win_internal::WideToUtf8(text).c_str(), -1);
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  return layout;
}

// Runs before the window exists, hence the scratch surface. One pixel is enough, because the
// layout's size comes from the text and the wrap width of 400 - 24 = 376.
int MeasureText(const std::wstring& text) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  PangoLayout* layout = TextLayout(cr, text, kWidth - 2 * kMargin);
  int w, h;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return h;
}

void Answer(HWND hwnd, Box* box, int answer);

LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The pointer is missing while the window is being created and again while it is being
  // destroyed. Messages in those spans get the default handling.
  if (!box) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      if (cairo_t* cr = orvik::win::internal::DcCairo(dc)) {
        cairo_save(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // The buttons' band, as the system draws it.
        cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
        // The band is 26 + 24 = 50 pixels high, the same space RunBox adds below the text.
        cairo_rectangle(cr, 0, r.bottom - kButtonHeight - 2 * kMargin, r.right, kButtonHeight + 2 * kMargin);
        cairo_fill(cr);
        PangoLayout* layout = TextLayout(cr, box->text, r.right - 2 * kMargin);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, kMargin, kMargin);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        cairo_restore(cr);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp);
      // Only the ids of this box's own buttons count as answers; other commands are dropped.
      for (int b : box->buttons)
        if (b == id) Answer(hwnd, box, id);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_RETURN) Answer(hwnd, box, box->default_button);
      // In a Yes/No box cancel is 0, which Answer ignores, so Escape leaves that box open.
      if (wp == VK_ESCAPE) Answer(hwnd, box, box->cancel);
      return 0;
    // Not passed on to DefWindowProcW, which would destroy the window here; RunBox destroys it
    // once its loop has ended.
    case WM_CLOSE:
      Answer(hwnd, box, box->cancel);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Answers the box and wakes its modal loop (input arrives as tasks, which GetMessageW runs
// without returning).
void Answer(HWND hwnd, Box* box, int answer) {
  if (!answer) return;
  box->answer = answer;
  PostMessageW(hwnd, WM_NULL, 0, 0);
}

void RegisterBoxClass() {
  // The initializer of a local static runs once, even when several threads show their first box
  // together.
  static bool registered = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = BoxProc;
    wc.lpszClassName = kBoxClass;
    RegisterClassExW(&wc);
    return true;
  }();
  (void)registered;
}

// Returns the id of the chosen button, or 0 when the window could not be made or the message loop
// ended without an answer.
int RunBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  Box box;
  box.text = text;
  switch (type & kTypeMask) {
    case MB_OKCANCEL: box.buttons = {IDOK, IDCANCEL}; box.cancel = IDCANCEL; break;
    case MB_YESNO: box.buttons = {IDYES, IDNO}; break;
    case kYesNoCancel: box.buttons = {IDYES, IDNO, IDCANCEL}; box.cancel = IDCANCEL; break;
    default: box.buttons = {IDOK}; box.cancel = IDOK; break;
  }
  std::size_t index = (type & kDefaultButton3) ? 2 : ((type & kDefaultButton2) ? 1 : 0);
  // The index is held within the buttons there are: an OK/Cancel box that asks for the third
  // button gets min(2, 1) = 1, which is Cancel.
  box.default_button = box.buttons[std::min(index, box.buttons.size() - 1)];
  box.text_height = MeasureText(text);

  RegisterBoxClass();
  // For text 15 pixels high this is 12 + 15 + 12 + 26 + 24 = 89: the text ends at 27 and the band
  // starts at 89 - 50 = 39.
  const int client_height = kMargin + box.text_height + kMargin + kButtonHeight + 2 * kMargin;
  RECT frame{0, 0, kWidth, client_height};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  RECT area{0, 0, 1920, 1040};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &info)) area = info.rcWork;
  // A visible owner that is not minimized replaces the monitor's work area, so the box is centred
  // over it.
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &area);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, kBoxClass, caption.c_str(), style, (area.left + area.right - width) / 2,
                              (area.top + area.bottom - height) / 2, width, height, owner, nullptr, nullptr, nullptr);
  if (!hwnd) return 0;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&box));
  // Lines the row up with the right margin. Two buttons start at 400 - 12 - 2 * 96 + 8 = 204 and
  // 300, and the last one ends at 388.
  int x = kWidth - kMargin - static_cast<int>(box.buttons.size()) * (kButtonWidth + kGap) + kGap;
  for (int id : box.buttons) {
    // The id goes in as the child's menu handle and comes back in the low word of WM_COMMAND's
    // wParam.
    DWORD button_style = WS_CHILD | WS_VISIBLE | (id == box.default_button ? orvik_win_internal::kDefPushButtonStyle : 0);
    CreateWindowExW(0, L"Button", Label(id), button_style, x, client_height - kMargin - kButtonHeight, kButtonWidth,
                    kButtonHeight, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    x += kButtonWidth + kGap;
  }
  // Remembered so that an owner which was already disabled stays disabled afterwards.
  const bool owner_enabled = owner && IsWindowEnabled(owner);
  if (owner_enabled) EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetFocus(hwnd);
  // The modal loop: the thread's messages and tasks run until the person answers.
  while (!box.answer) {
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the loop outside ends too
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner is enabled before the box goes away, because a disabled window cannot take the
  // activation back.
  if (owner_enabled) EnableWindow(owner, TRUE);
  // From here on BoxProc no longer touches the box, whatever messages DestroyWindow sends.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  return box.answer;
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_recording) g_calls.push_back({owner, text ? text : L"", caption ? caption : L"", type});
    // Queued answers come before the display check, so they work without an X display and no
    // window is made.
    if (!g_answers.empty()) {
      const int answer = g_answers.front();
      g_answers.pop_front();
      return answer;
    }
  }
  if (!orvik_win_internal::XDisplayActive()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  return RunBox(owner, text ? text : L"", caption ? caption : L"Error", type);
}

namespace winstub::testing {

// Turning recording off also drops the recorded calls, but answers still in the queue stay there.
void RecordMessageBoxes(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recording = on;
  if (!on) g_calls.clear();
}

std::vector<MessageBoxCall> MessageBoxCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

// Empties both the calls and the waiting answers; recording stays on or off as it was.
void ClearMessageBoxCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.clear();
  g_answers.clear();
}

void QueueMessageBoxAnswer(int answer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back(answer);
}

}  // namespace winstub::testing
