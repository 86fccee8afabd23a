/*
 * Derives a foreground and an accent colour from one background colour and applies them to Views
 * controls. The scheme is held in file-level state: the first styling call fills it through
 * Ensure, and later calls reuse it, so a background that changes afterwards has no effect. A
 * background of 0 leaves controls with their default look.
 */
#include "browser/views_colors.h"

#include "browser/main_context.h"

namespace client {

namespace {

bool g_computed = false;
ViewsColors::Scheme g_scheme;

int Channel(cef_color_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

}  // namespace

// Inverts each channel for the foreground and shifts it by 75 for the accent. A background channel
// of 32 gives 223 and 107. Both results are fully opaque, whatever the background's alpha.
ViewsColors::Scheme ViewsColors::FromBackground(cef_color_t background) {
  Scheme s;
  s.background = background;
  if (!background) return s;
  auto fg = [&](int shift) { return 255 - Channel(background, shift); };
  auto accent = [&](int shift) {
    const int c = Channel(background, shift);
    // The split at 127 keeps the result within a byte without clamping: 126 becomes 201 and 127
    // becomes 52.
    return c < 127 ? c + 75 : c - 75;
  };
  s.foreground = CefColorSetARGB(255, fg(16), fg(8), fg(0));
  s.accent = CefColorSetARGB(255, accent(16), accent(8), accent(0));
  return s;
}

bool ViewsColors::Ensure() {
  if (!g_computed) {
    // Set before the context is looked up, so a missing context is remembered as "no styling" too.
    g_computed = true;
    MainContext* context = MainContext::Get();
    g_scheme = FromBackground(context ? context->GetBackgroundColor() : 0);
  }
  return g_scheme.background != 0;
}

void ViewsColors::ResetForTesting() {
  g_computed = false;
  g_scheme = Scheme();
}

void ViewsColors::StylePanel(CefRefPtr<CefPanel> panel) {
  if (panel && Ensure()) panel->SetBackgroundColor(g_scheme.background);
}

void ViewsColors::StyleView(CefRefPtr<CefView> view) {
  if (view && Ensure()) view->SetBackgroundColor(g_scheme.background);
}

void ViewsColors::StyleButton(CefRefPtr<CefLabelButton> button) {
  if (!button || !Ensure()) return;
  button->SetEnabledTextColors(g_scheme.foreground);
  button->SetTextColor(CEF_BUTTON_STATE_DISABLED, g_scheme.accent);
  button->SetBackgroundColor(g_scheme.background);
}

void ViewsColors::StyleTextfield(CefRefPtr<CefTextfield> textfield) {
  if (!textfield || !Ensure()) return;
  textfield->SetBackgroundColor(g_scheme.background);
  textfield->SetTextColor(g_scheme.foreground);
}

void ViewsColors::StyleMenu(CefRefPtr<CefMenuModel> menu) {
  if (!menu || !Ensure()) return;
  // The order follows cef_menu_color_type_t, which indexes this array below; index -1 sets the
  // default for the menu's items.
  const cef_color_t colors[] = {g_scheme.foreground, g_scheme.foreground, g_scheme.accent,
                                g_scheme.foreground, g_scheme.background, g_scheme.accent};
  for (int type = 0; type < CEF_MENU_COLOR_COUNT; ++type)
    menu->SetColorAt(-1, static_cast<cef_menu_color_type_t>(type), colors[type]);
  for (size_t i = 0; i < menu->GetCount(); ++i) {
    // Reaches the submenus present now; one added later has to be styled separately.
    if (menu->GetTypeAt(i) == MENUITEMTYPE_SUBMENU) StyleMenu(menu->GetSubMenuAt(i));
  }
}

}  // namespace client
