// The system's push buttons and static texts: drawn with cairo and pango, a button click
// (button down and up inside it) tells the parent with WM_COMMAND / BN_CLICKED, as on Windows.
#include <cairo.h>
#include <pango/pangocairo.h>

#include "ui_internal.h"
#include "utf_internal.h"
#include "win/internal/gdi_surface.h"
#include "win/window_layout.h"

namespace orvik_win_internal {
namespace {

// The property's presence on the window is the pressed state; its value carries no meaning. Button
// down sets it, button up removes it, and painting picks the fill colour from it.
constexpr wchar_t kPressedProp[] = L"orvik.button.pressed";

// Text longer than 511 characters is cut, as the buffer also holds the terminator. A result of
// zero or less gives an empty string, for which DrawLabel draws nothing.
std::wstring Text(HWND hwnd) {
  wchar_t buf[512];
  int n = GetWindowTextW(hwnd, buf, 512);
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Text in the system's UI face (9 points) within `box`; centred or from the left, wrapped.
void DrawLabel(cairo_t* cr, HWND hwnd, const std::wstring& text, const RECT& box, bool centred) {
  if (text.empty()) return;
  UINT dpi = GetDpiForWindow(hwnd);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans, DejaVu Sans");
  // Nine points are 12 pixels at 96 DPI, so 144 DPI gives 18 pixels. A DPI of zero counts as 96.
  pango_font_description_set_absolute_size(desc, 12.0 * (dpi ? dpi : 96) / 96.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  std::wstring shown;
  for (wchar_t c : text)
    if (c != L'&') shown += c;  // mnemonic markers are not drawn
  pango_layout_set_text(layout, WideToUtf8(shown).c_str(), -1);
  // Pango wraps and centres within this width, so drawing starts at box.left for both alignments.
  // The width must be set before the height is measured, because wrapping decides the number of
  // lines.
  pango_layout_set_width(layout, (box.right - box.left) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  if (centred) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  int w, h;
  pango_layout_get_pixel_size(layout, &w, &h);
  // Text 14 pixels high in a box of 30 starts 8 pixels below the top. Text taller than the box
  // gets a negative offset and sticks out equally above and below.
  double y = centred ? box.top + (box.bottom - box.top - h) / 2.0 : box.top;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, box.left, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

}  // namespace

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      // Without a cairo context nothing is drawn, but BeginPaint and EndPaint still run as a pair,
      // so the window does not keep asking for a repaint.
      if (cairo_t* cr = orvik::win::internal::DcCairo(dc)) {
        const bool pressed = GetPropW(hwnd, kPressedProp) != nullptr;
        const bool default_button = (GetWindowLongPtrW(hwnd, GWL_STYLE) & 0xF) == kDefPushButtonStyle;
        cairo_save(cr);
        cairo_set_source_rgb(cr, pressed ? 0.80 : 0.88, pressed ? 0.89 : 0.88, pressed ? 0.97 : 0.88);
        cairo_rectangle(cr, 0, 0, r.right, r.bottom);
        cairo_fill(cr);
        cairo_set_line_width(cr, default_button ? 2 : 1);
        if (default_button)
          cairo_set_source_rgb(cr, 0.0, 0.47, 0.84);
        else
          cairo_set_source_rgb(cr, 0.68, 0.68, 0.68);
        // Cairo centres a stroke on its path. Insets of 0.5 for the 1-pixel line and 1 for the
        // 2-pixel line keep the whole border inside the client area.
        double inset = default_button ? 1 : 0.5;
        cairo_rectangle(cr, inset, inset, r.right - 2 * inset, r.bottom - 2 * inset);
        cairo_stroke(cr);
        DrawLabel(cr, hwnd, Text(hwnd), r, true);
        cairo_restore(cr);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetPropW(hwnd, kPressedProp, reinterpret_cast<HANDLE>(1));
      // With the capture, the button up arrives here even when the mouse has left the button;
      // otherwise the pressed mark would stay set.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      // Removing the property returns its old value, so one call clears the mark and tells whether
      // the press began on this button.
      const bool pressed = RemovePropW(hwnd, kPressedProp) != nullptr;
      if (GetCapture() == hwnd) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, FALSE);
      RECT r;
      GetClientRect(hwnd, &r);
      // Under capture the point can lie left of or above the window. These macros keep the sign,
      // so -5 does not turn into 65531.
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (pressed && PtInRect(&r, pt)) {
        HWND parent = GetParent(hwnd);
        const auto id = static_cast<WORD>(GetWindowLongPtrW(hwnd, GWLP_ID));
        // Nothing uses the window after this call, so the parent's handler may destroy the button.
        if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, kButtonClicked), reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Paints a static control's text (left-aligned, wrapped); other messages as the default.
bool PaintStaticText(HWND hwnd) {
  std::wstring text = Text(hwnd);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  if (cairo_t* cr = orvik::win::internal::DcCairo(dc)) {
    cairo_save(cr);
    DrawLabel(cr, hwnd, text, r, false);
    cairo_restore(cr);
  }
  EndPaint(hwnd, &ps);
  return true;
}

}  // namespace orvik_win_internal
