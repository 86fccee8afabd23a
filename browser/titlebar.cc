/*
 * Draws a root window's caption bar as a layered child window and turns mouse input into button
 * callbacks. ButtonRects is the single source of the layout: hover testing, repainting and drawing
 * all use it. UpdateHover records the button under the cursor in hovered_button_, which Render
 * highlights and HandleClick acts on, so a move has to be processed before a click. The camera
 * status element is a child view created in WM_CREATE and laid out again whenever its text or the
 * bar's size changes.
 */
#include "browser/titlebar.h"

namespace orvik {

namespace {
const wchar_t kClassName[] = L"titlebarclass";
constexpr int kIconClose = 2026;
constexpr int kIconMaximize = 2027;
constexpr int kIconMenu = 2028;
constexpr int kIconMinimize = 2029;
constexpr int kIconRestore = 2030;

// Converts 96-DPI units to pixels and drops the fraction: 47 at 144 DPI is 70.5 and becomes 70.
int Scale(int dip, UINT dpi) { return dip * static_cast<int>(dpi) / 96; }
}  // namespace

RECT CaptionHeightForDpi(HWND hwnd) {
  RECT rect{0, 0, 0, 0};
  GetClientRect(hwnd, &rect);
  UINT dpi = GetDpiForWindow(hwnd);
  // GetDpiForWindow returns 0 for an invalid window, which would scale the height to nothing.
  if (!dpi) dpi = 96;
  SIZE size{0, 0};
  HTHEME theme = OpenThemeData(hwnd, L"WINDOW");
  GetThemePartSize(theme, nullptr, WP_CAPTION, CS_ACTIVE, nullptr, TS_TRUE, &size);
  CloseThemeData(theme);
  // A themed caption of 30 at 144 DPI gives 45 + 2 = 47 pixels. Without a visual theme the size
  // stays 0 and only the 2 remain.
  rect.bottom = rect.top + Scale(size.cy, dpi) + 2;
  return rect;
}

Titlebar::Titlebar(HWND parent, const std::wstring& window_name, const TitlebarOptions& options)
    : D2DWindowBase(window_name, parent, kClassName), options_(options) {}

std::unique_ptr<Titlebar> Titlebar::Create(HWND parent, const std::wstring& window_name,
                                           const TitlebarOptions& options, bool /*flag*/) {
  RegisterWindowClass(kClassName);
  std::unique_ptr<Titlebar> titlebar(new Titlebar(parent, window_name, options));
  // The object must exist before this call, because it is passed as the creation parameter and
  // WM_CREATE arrives before the call returns. The size is zero until the parent sets one.
  HWND hwnd = CreateWindowExW(WS_EX_COMPOSITED | WS_EX_LAYERED, kClassName, window_name.c_str(),
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                              GetModuleHandleW(nullptr), titlebar.get());
  // A layered window stays invisible until its attributes are set; 255 makes it fully opaque.
  if (hwnd) SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
  return titlebar;
}

void Titlebar::SetOnCameraStatusClick(std::function<void()> callback) {
  camera_status_callback_ = std::move(callback);
}

// Places buttons from the right edge. In a client area 800 wide at 96 DPI, close takes 753 to 800,
// maximize 706 to 753 and minimize 659 to 706. Minimize moves into the maximize slot when that
// button is hidden, whereas the close slot stays reserved.
std::array<RECT, 4> Titlebar::ButtonRects(const RECT& client) const {
  const int w = Scale(kButtonWidth, Dpi());
  std::array<RECT, 4> rects{};
  RECT close{client.right - w, client.top + 1, client.right, client.bottom};
  RECT maximize = close;
  OffsetRect(&maximize, -w, 0);
  RECT minimize = options_.show_maximize ? maximize : close;
  OffsetRect(&minimize, -w, 0);
  RECT menu{0, 1, w, client.bottom};
  if (options_.show_close) rects[0] = close;
  if (options_.show_maximize) rects[1] = maximize;
  if (options_.show_minimize) rects[2] = minimize;
  if (options_.show_menu) rects[3] = menu;
  return rects;
}

void Titlebar::UpdateHover(POINT cursor) {
  RECT client;
  GetClientRect(hwnd_, &client);
  std::array<RECT, 4> rects = ButtonRects(client);
  const int frame = GetSystemMetricsForDpi(SM_CXFRAME, Dpi());
  // The top strip, as high as the sizing frame, does not count as hovering. Hidden buttons keep
  // their zero rectangle, which PtInRect never matches.
  for (RECT& r : rects)
    if (!IsRectEmpty(&r)) r.top += frame;
  int hovered = kNone;
  // The order matters when the bar is narrow: at a width of 150 and 96 DPI, minimize (9 to 56)
  // overlaps the menu (0 to 47) and wins.
  if (PtInRect(&rects[0], cursor)) hovered = kClose;
  else if (PtInRect(&rects[2], cursor)) hovered = kMinimize;
  else if (PtInRect(&rects[1], cursor)) hovered = kMaximize;
  else if (PtInRect(&rects[3], cursor)) hovered = kMenu;
  // Without this, every mouse move would cause a repaint.
  if (hovered == hovered_button_) return;
  hovered_button_ = hovered;
  // Uses the rectangles without the frame offset, since the highlight fills the whole button.
  // Invalidating all of them covers both the old and the new hovered button.
  for (const RECT& r : ButtonRects(client)) InvalidateRect(hwnd_, &r, FALSE);
}

// Relies on the last UpdateHover and does not test the point itself. A hovered button without a
// callback still counts as handled.
bool Titlebar::HandleClick(POINT point) {
  switch (hovered_button_) {
    case kClose:
      if (close_callback_) close_callback_();
      return true;
    case kMaximize:
      if (maximize_callback_) maximize_callback_();
      return true;
    case kMinimize:
      if (minimize_callback_) minimize_callback_();
      return true;
    case kMenu:
      if (menu_callback_) menu_callback_(point.x, point.y);
      return true;
    default:
      return false;
  }
}

void Titlebar::DrawButton(ID2D1DeviceContext5* context, const RECT& rect, Button button, int icon_id, int icon_size) {
  if (hovered_button_ == button) {
    winrt::com_ptr<ID2D1SolidColorBrush> brush;
    ThrowIfFailed(context->CreateSolidColorBrush(
        button == kClose ? titlebar_colors::CloseHover() : titlebar_colors::Hover(theme_), brush.put()));
    context->FillRectangle(D2D1::RectF(static_cast<FLOAT>(rect.left), static_cast<FLOAT>(rect.top),
                                       static_cast<FLOAT>(rect.right), static_cast<FLOAT>(rect.bottom)),
                           brush.get());
  }
  // Centers the icon: a 16 pixel icon in a 47 pixel button starts (47 - 16) / 2 = 15 pixels from
  // its left edge.
  const int x = rect.left + (rect.right - rect.left - icon_size) / 2;
  const int y = rect.top + (rect.bottom - rect.top - icon_size) / 2;
  DrawSvgIcon(context, icon_id, icon_size, static_cast<float>(x), static_cast<float>(y),
              titlebar_colors::Icon(theme_, IsApplicationActive()));
}

HRESULT Titlebar::Render(ID2D1DeviceContext5* context) {
  RECT client;
  GetClientRect(hwnd_, &client);
  // A device context keeps its transform between frames, and the button rectangles are plain
  // client coordinates.
  context->SetTransform(D2D1::Matrix3x2F::Identity());
  context->Clear(titlebar_colors::Background(theme_));
  winrt::com_ptr<ID2D1SolidColorBrush> background;
  ThrowIfFailed(context->CreateSolidColorBrush(titlebar_colors::Background(theme_), background.put()));
  context->FillRectangle(D2D1::RectF(static_cast<FLOAT>(client.left), static_cast<FLOAT>(client.top),
                                     static_cast<FLOAT>(client.right), static_cast<FLOAT>(client.bottom)),
                         background.get());
  const int s = Scale(kIconSize, Dpi());
  std::array<RECT, 4> rects = ButtonRects(client);
  if (options_.show_menu) DrawButton(context, rects[3], kMenu, kIconMenu, s);
  if (options_.show_minimize) DrawButton(context, rects[2], kMinimize, kIconMinimize, s);
  // The icon is chosen at each drawing from the parent's current state, so the bar must be redrawn
  // after the parent is maximized or restored.
  if (options_.show_maximize)
    DrawButton(context, rects[1], kMaximize, parent_ && IsZoomed(parent_) ? kIconRestore : kIconMaximize, s);
  if (options_.show_close) DrawButton(context, rects[0], kClose, kIconClose, s);
  return S_OK;
}

void Titlebar::OnThemeChanged(int theme) {
  if (camera_status_) camera_status_->SetTheme(theme);
}

// Sends the view its own text and kind again, then repeats the layout because the preferred width
// may differ.
void Titlebar::Refresh() {
  if (camera_status_) camera_status_->SetStatus(camera_status_->text(), camera_status_->kind());
  LayoutCameraStatus();
}

void Titlebar::SetCameraStatus(const std::wstring& text, CameraStatusKind kind) {
  if (camera_status_) camera_status_->SetStatus(text, kind);
  // The element's width follows its text, so a new status needs a new layout.
  LayoutCameraStatus();
}

void Titlebar::SetCameraStatusVisible(int value) {
  if (camera_status_) camera_status_->SetVisible(value);
}

void Titlebar::SetCameraStatusActive() {
  camera_status_pressed_ = true;
  if (camera_status_) camera_status_->SetPressed(true);
}

void Titlebar::ClearCameraStatusActive() {
  camera_status_pressed_ = false;
  if (camera_status_) camera_status_->SetPressed(false);
}

void Titlebar::LayoutCameraStatus() {
  // Can be reached before the view or the window exists, for instance by a status set early.
  if (!camera_status_ || !hwnd_) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  // Starts the element right of the menu button; its width is its own preference and its height
  // that of the bar.
  if (options_.show_menu) client.left += Scale(kButtonWidth, Dpi());
  RECT preferred = camera_status_->PreferredRect();
  SetWindowPos(camera_status_->GetWindowHandle(), nullptr, client.left, client.top, preferred.right - preferred.left,
               client.bottom - client.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Titlebar::WndProc(HWND hwnd, UINT message, WPARAM, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      camera_status_ = CameraStatusView::Create(hwnd);
      // The callback is looked up at the time of the click, so it may be set or replaced after the
      // window was created.
      camera_status_->SetOnClick([this] {
        if (camera_status_callback_) camera_status_callback_();
      });
      return 0;
    case WM_NCHITTEST:
      // The root window does the caption hit test.
      return HTTRANSPARENT;
    case WM_MOUSEMOVE:
      UpdateHover({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return 0;
    case WM_LBUTTONUP:
      HandleClick({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return 0;
    case WM_SIZE:
      LayoutCameraStatus();
      return 0;
    default:
      return 0;
  }
}

}  // namespace orvik
