#include "browser/d2d_window_base.h"

#include <cstdio>

#include "browser/resource_util_win.h"

namespace orvik {

com_exception::com_exception(HRESULT hr) : result_(hr) {
  std::snprintf(text_, sizeof text_, "Failure with HRESULT of %08X", static_cast<unsigned>(hr));
}

namespace titlebar_colors {
D2D1_COLOR_F Background(int theme) {
  return theme == 1 ? D2D1_COLOR_F{0.086f, 0.086f, 0.102f, 1} : D2D1_COLOR_F{1, 1, 1, 1};
}
D2D1_COLOR_F Hover(int theme) {
  return theme == 1 ? D2D1_COLOR_F{0.129f, 0.129f, 0.153f, 1} : D2D1_COLOR_F{0.922f, 0.922f, 0.922f, 1};
}
D2D1_COLOR_F CloseHover() { return {0.894f, 0.078f, 0.173f, 1}; }
D2D1_COLOR_F Icon(int theme, bool active) {
  if (theme == 1) return active ? D2D1_COLOR_F{1, 1, 1, 1} : D2D1_COLOR_F{0.694f, 0.694f, 0.694f, 1};
  return active ? D2D1_COLOR_F{0, 0, 0, 1} : D2D1_COLOR_F{0.306f, 0.306f, 0.306f, 1};
}
D2D1_COLOR_F CameraIcon(int theme) {
  return theme == 1 ? D2D1_COLOR_F{0.188f, 0.82f, 0.345f, 1} : D2D1_COLOR_F{0.204f, 0.78f, 0.349f, 1};
}
D2D1_COLOR_F Accent() { return {0.627f, 0.58f, 1, 1}; }
}  // namespace titlebar_colors

namespace {

winrt::com_ptr<IStream> LoadSvgResourceStream(int icon_id) {
  std::string data;
  if (!client::LoadBinaryResource(icon_id, data)) throw null_exception();
  winrt::com_ptr<IStream> stream;
  stream.attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(data.data()), static_cast<UINT>(data.size())));
  if (!stream) throw null_exception();
  return stream;
}

void RecolorSvgElement(ID2D1SvgElement* element, const D2D1_COLOR_F& color) {
  for (const wchar_t* attribute : {L"fill", L"stroke"}) {
    if (!element->IsAttributeSpecified(attribute, nullptr)) continue;
    winrt::com_ptr<ID2D1SvgPaint> paint;
    if (FAILED(element->GetAttributeValue(attribute, paint.put())) || !paint) continue;
    if (paint->GetPaintType() != D2D1_SVG_PAINT_TYPE_COLOR) continue;
    paint->SetColor(color);
    element->SetAttributeValue(attribute, paint.get());
  }
  winrt::com_ptr<ID2D1SvgElement> child;
  element->GetFirstChild(child.put());
  while (child) {
    RecolorSvgElement(child.get(), color);
    winrt::com_ptr<ID2D1SvgElement> next;
    element->GetNextChild(child.get(), next.put());
    child = next;
  }
}

winrt::com_ptr<ID2D1SvgDocument> CreateSvgIcon(ID2D1DeviceContext5* context, int icon_id, int size) {
  winrt::com_ptr<IStream> stream = LoadSvgResourceStream(icon_id);
  winrt::com_ptr<ID2D1SvgDocument> doc;
  ThrowIfFailed(context->CreateSvgDocument(stream.get(), D2D1::SizeF(static_cast<FLOAT>(size), static_cast<FLOAT>(size)),
                                           doc.put()));
  winrt::com_ptr<ID2D1SvgElement> root;
  doc->GetRoot(root.put());
  if (!root) throw null_exception();
  root->SetAttributeValue(L"width", static_cast<FLOAT>(size));
  root->SetAttributeValue(L"height", static_cast<FLOAT>(size));
  return doc;
}

}  // namespace

void DrawSvgIcon(ID2D1DeviceContext5* context, int icon_id, int size, float x, float y, const D2D1_COLOR_F& color,
                 float angle) {
  winrt::com_ptr<ID2D1SvgDocument> doc = CreateSvgIcon(context, icon_id, size);
  winrt::com_ptr<ID2D1SvgElement> root;
  doc->GetRoot(root.put());
  RecolorSvgElement(root.get(), color);
  D2D1::Matrix3x2F transform = D2D1::Matrix3x2F::Translation(x, y);
  if (angle != 0.0f) {
    D2D1_POINT_2F centre = D2D1::Point2F(size / 2.0f, size / 2.0f);
    transform = D2D1::Matrix3x2F::Rotation(angle, centre) * transform;
  }
  context->SetTransform(transform);
  context->DrawSvgDocument(doc.get());
  context->SetTransform(D2D1::Matrix3x2F::Identity());
}

D2DWindowBase::D2DWindowBase(std::wstring window_name, HWND parent, std::wstring class_name)
    : window_name_(std::move(window_name)), parent_(parent), class_name_(std::move(class_name)) {
  ThrowIfFailed(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, factory_.put()));
}

D2DWindowBase::~D2DWindowBase() {
  ReleaseDeviceResources();
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

void D2DWindowBase::RegisterWindowClass(const wchar_t* class_name) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = class_name;
  RegisterClassExW(&wc);  // once per process; later registrations fail harmlessly
}

void D2DWindowBase::RequestRedraw() {
  if (!hwnd_) return;
  InvalidateRect(hwnd_, nullptr, TRUE);
  UpdateWindow(hwnd_);
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void D2DWindowBase::SetTheme(int theme) {
  if (theme == theme_ || !hwnd_) return;
  theme_ = theme;
  RequestRedraw();
  OnThemeChanged(theme);
}

bool D2DWindowBase::IsApplicationActive() {
  HWND foreground = GetForegroundWindow();
  HWND active = GetActiveWindow();
  if (active) return true;
  if (!foreground) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(foreground, &pid);
  return pid == GetCurrentProcessId();
}

void D2DWindowBase::CreateDeviceResources() {
  if (context_) return;
  ThrowIfFailed(factory_->CreateDCDeviceContext(context_.put()));
}

void D2DWindowBase::ReleaseDeviceResources() { context_ = nullptr; }

UINT D2DWindowBase::Dpi() const {
  UINT dpi = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return dpi ? dpi : 96;
}

void D2DWindowBase::Paint() {
  // BeginPaint first and EndPaint always: a failed frame must not leave the DC out or the window
  // invalid (WM_PAINT would come again at once).
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  HRESULT hr = S_OK;
  bool drawing = false;
  try {
    CreateDeviceResources();
    RECT client;
    GetClientRect(hwnd_, &client);
    hr = context_->BindDC(dc, &client);
    if (SUCCEEDED(hr)) {
      context_->BeginDraw();
      drawing = true;
      Render(context_.get());
      drawing = false;
      hr = context_->EndDraw();
    }
  } catch (const std::exception&) {
    // A failed frame shows nothing new; the context is closed and made again for the next one.
    if (drawing && context_) context_->EndDraw();
    hr = D2DERR_RECREATE_TARGET;
  }
  EndPaint(hwnd_, &ps);
  if (hr == D2DERR_RECREATE_TARGET) ReleaseDeviceResources();
}

LRESULT CALLBACK D2DWindowBase::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<D2DWindowBase*>(cs->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    if (self) self->hwnd_ = hwnd;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<D2DWindowBase*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_CREATE:
      try {
        self->CreateDeviceResources();
      } catch (const std::exception&) {
      }
      break;
    case WM_SIZE:
      // The DC-bound context needs nothing kept across sizes.
      break;
    case WM_PAINT:
      self->Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCDESTROY:
      self->hwnd_ = nullptr;
      return DefWindowProcW(hwnd, message, wparam, lparam);
    default:
      break;
  }
  LRESULT result = self->WndProc(hwnd, message, wparam, lparam);
  return result ? result : DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace orvik
