/*
 * Draws a title-bar strip as a child window and turns the release of the left button into a
 * callback. SetStatus stores the text and kind, lays the text out and asks for a redraw; Render
 * later paints from that stored state. PreferredRect measures the same layout, so an owner gets
 * the width for a new text by asking after SetStatus. WndProc keeps the hover state itself, while
 * the pressed state comes from outside through SetPressed.
 */
#include "browser/camera_status_view.h"

#include <stdexcept>

namespace orvik {

namespace {
const wchar_t kClassName[] = L"camerastatuscontrolclass";
constexpr int kIconAttention = 2022;
constexpr int kIconConnected = 2023;
constexpr int kIconStandby = 2024;
constexpr int kIconChevron = 2025;
}  // namespace

CameraStatusView::CameraStatusView(HWND parent, const std::wstring& window_name)
    : D2DWindowBase(window_name, parent, kClassName) {}

// The class has to be registered before CreateWindowExW can use its name. The window starts at
// zero size, so nothing is seen until its owner gives it a place; the object travels along as the
// creation parameter.
std::unique_ptr<CameraStatusView> CameraStatusView::Create(HWND parent, const std::wstring& window_name) {
  RegisterWindowClass(kClassName);
  std::unique_ptr<CameraStatusView> view(new CameraStatusView(parent, window_name));
  CreateWindowExW(WS_EX_COMPOSITED, kClassName, window_name.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                  0, parent, nullptr, GetModuleHandleW(nullptr), view.get());
  return view;
}

void CameraStatusView::SetVisible(int value) {
  D2DWindowBase::SetVisible(value);
  if (hwnd_) ShowWindow(hwnd_, value == 1 ? SW_HIDE : SW_SHOWNORMAL);
}

// Both values are stored before the layout is tried, so a failure in UpdateTextLayout leaves a
// null layout, which Render then builds from the new text.
void CameraStatusView::SetStatus(const std::wstring& text, CameraStatusKind kind) {
  text_ = text;
  kind_ = kind;
  try {
    UpdateTextLayout();
    RequestRedraw();
  } catch (const std::exception&) {
  }
}

void CameraStatusView::SetPressed(bool pressed) {
  pressed_ = pressed;
  RequestRedraw();
}

void CameraStatusView::UpdateTextLayout() {
  // Dropped first, so that no layout of the old text remains if a later step throws.
  text_layout_ = nullptr;
  if (!dwrite_) {
    winrt::com_ptr<IUnknown> unknown;
    ThrowIfFailed(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::kIid, unknown.put()));
    // The factory came back as the interface that was asked for, so the cast holds; detach and
    // attach move the single reference without counting it again.
    dwrite_.attach(static_cast<IDWriteFactory*>(unknown.detach()));
  }
  LOGFONTW font;
  if (!SystemParametersInfoForDpi(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0, Dpi()))
    throw std::runtime_error("Unable to get font for dpi");
  winrt::com_ptr<IDWriteTextFormat> format;
  // lfHeight is negative for a character height and positive for a cell height, but the format
  // needs a positive size: -12 and 12 both give 12.
  ThrowIfFailed(dwrite_->CreateTextFormat(font.lfFaceName, nullptr, DWRITE_FONT_WEIGHT_NORMAL,
                                          DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
                                          static_cast<FLOAT>(font.lfHeight < 0 ? -font.lfHeight : font.lfHeight),
                                          L"en-us", format.put()));
  format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
  RECT client{0, 0, 0, 0};
  if (hwnd_) GetClientRect(hwnd_, &client);
  const int icon = Px(kIconSize), spacing = Px(kSpacing);
  // The text gets what icon and gaps leave of the limit: at 96 DPI, 350 - (18 + 2 * 4 + 0) = 324.
  const FLOAT max_width = static_cast<FLOAT>(Px(kMaxTextExtent) - (icon + 2 * spacing + client.left));
  const FLOAT max_height = static_cast<FLOAT>(Px(kHeight) - client.top);
  ThrowIfFailed(dwrite_->CreateTextLayout(text_.c_str(), static_cast<UINT32>(text_.size()), format.get(), max_width,
                                          max_height, text_layout_.put()));
}

// Only the width is worked out; top and bottom stay those of the window. At 96 DPI a text 100 wide
// gives 5 * 4 + 100 + 2 * 18 = 156.
RECT CameraStatusView::PreferredRect() const {
  RECT rect{0, 0, 0, 0};
  if (hwnd_) GetClientRect(hwnd_, &rect);
  const int icon = Px(kIconSize), spacing = Px(kSpacing);
  if (!text_layout_) {
    rect.right = rect.left + 2 * icon + kMaxTextExtent + 5 * spacing;
    return rect;
  }
  DWRITE_TEXT_METRICS metrics{};
  text_layout_->GetMetrics(&metrics);
  rect.right = rect.left + 5 * spacing + static_cast<LONG>(metrics.width) + 2 * icon;
  return rect;
}

HRESULT CameraStatusView::Render(ID2D1DeviceContext5* context) {
  RECT client;
  GetClientRect(hwnd_, &client);
  context->SetTransform(D2D1::Matrix3x2F::Identity());
  context->Clear(titlebar_colors::Background(theme_));
  winrt::com_ptr<ID2D1SolidColorBrush> brush;
  ThrowIfFailed(context->CreateSolidColorBrush(
      hovered_ ? titlebar_colors::Hover(theme_) : titlebar_colors::Background(theme_), brush.put()));
  context->FillRectangle(D2D1::RectF(static_cast<FLOAT>(client.left), static_cast<FLOAT>(client.top),
                                     static_cast<FLOAT>(client.right), static_cast<FLOAT>(client.bottom)),
                         brush.get());
  const int icon = Px(kIconSize), spacing = Px(kSpacing);
  // In a window 32 high at 96 DPI this is 0 + 2 + (32 - 18) / 2 = 9.
  const float y = static_cast<float>(client.top + Px(2) + (client.bottom - icon) / 2);
  const bool attention = kind_ == CameraStatusAttention;
  int icon_id = kind_ == CameraStatusAttention ? kIconAttention
                : kind_ == CameraStatusConnected ? kIconConnected
                : kind_ == CameraStatusStandby   ? kIconStandby
                                                 : 0;
  if (icon_id)
    DrawSvgIcon(context, icon_id, icon, static_cast<float>(client.left + spacing), y,
                attention ? titlebar_colors::Accent() : titlebar_colors::CameraIcon(theme_));
  if (!text_layout_) UpdateTextLayout();
  D2D1_COLOR_F text_color = attention ? titlebar_colors::Accent() : titlebar_colors::Icon(theme_, IsApplicationActive());
  brush->SetColor(text_color);
  context->DrawTextLayout(D2D1::Point2F(static_cast<FLOAT>(icon + 2 * spacing), 0), text_layout_.get(), brush.get());
  DWRITE_TEXT_METRICS metrics{};
  text_layout_->GetMetrics(&metrics);
  // At 96 DPI the chevron starts 3 * 4 + 18 = 30 plus the text width from the left. This must stay
  // in step with PreferredRect, whose width leaves two gaps to the right of the chevron.
  const float chevron_x = static_cast<float>(client.left + 3 * spacing + icon) + metrics.widthIncludingTrailingWhitespace;
  DrawSvgIcon(context, kIconChevron, icon, chevron_x, y, titlebar_colors::Accent(), pressed_ ? 0.0f : 180.0f);
  return S_OK;
}

LRESULT CameraStatusView::WndProc(HWND hwnd, UINT message, WPARAM, LPARAM lparam) {
  switch (message) {
    case WM_NCHITTEST: {
      // The top strip passes through, so the parent can be sized from its top edge.
      POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ScreenToClient(hwnd, &pt);
      int frame = GetSystemMetricsForDpi(SM_CYFRAME, Dpi());
      // HTTRANSPARENT passes the hit on to a window underneath of the same thread. With a frame
      // height of 4, rows 0 to 3 pass through and row 4 belongs to this window.
      return pt.y < frame ? HTTRANSPARENT : HTCLIENT;
    }
    case WM_MOUSEMOVE: {
      POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      RECT client;
      GetClientRect(hwnd, &client);
      hovered_ = PtInRect(&client, pt) != FALSE;
      // One request brings one WM_MOUSELEAVE, so it is made once per stay of the mouse. If it
      // fails, tracking_ stays false and the next move asks again.
      if (!tracking_) {
        TRACKMOUSEEVENT tme{static_cast<DWORD>(sizeof(TRACKMOUSEEVENT)), TME_LEAVE | TME_HOVER, hwnd, HOVER_DEFAULT};
        tracking_ = TrackMouseEvent(&tme) != FALSE;
      }
      RequestRedraw();
      return 0;
    }
    case WM_MOUSELEAVE:
      hovered_ = false;
      // The request is used up by this message; the next move has to make a new one.
      tracking_ = false;
      RequestRedraw();
      return 0;
    case WM_LBUTTONUP:
      if (click_callback_) click_callback_();
      return 0;
    default:
      return 0;
  }
}

}  // namespace orvik
