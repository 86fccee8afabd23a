/*
 * Gives a window a Direct2D context that draws into a swap chain, and calls Render for the
 * content. WindowProc ties the object to its window during creation and then turns messages into
 * calls: creating and painting build the device resources, sizing drops the bitmap of the back
 * buffer, and destruction releases everything. Paint asks for the resources before each frame, so
 * whatever a resize, a failure or a lost device took away is made again there. The SVG icons are
 * cached between frames and go with the context.
 */
#include "browser/d2d_window_base.h"

#include <cstdio>
#include <iterator>

#include "browser/app_paths.h"
#include "browser/resource_util_win.h"
#include "browser/system_info.h"

namespace orvik {

com_exception::com_exception(HRESULT hr) : result_(hr) {
  std::snprintf(text_, sizeof text_, "Failure with HRESULT of %08X", static_cast<unsigned>(hr));
}

namespace titlebar_colors {
// Theme 1 is the dark set, and any other number gets the light one, here as in Hover, Icon and
// CameraIcon. Components run from 0 to 1, so 0.086 is about 22 of 255.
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
  // The stream gets its own copy of the bytes, so data may end with this function. attach takes
  // over the returned reference without adding another.
  stream.attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(data.data()), static_cast<UINT>(data.size())));
  if (!stream) throw null_exception();
  return stream;
}

void RecolorSvgElement(ID2D1SvgElement* element, const D2D1_COLOR_F& color) {
  for (const wchar_t* attribute : {L"fill", L"stroke"}) {
    if (!element->IsAttributeSpecified(attribute, nullptr)) continue;
    winrt::com_ptr<ID2D1SvgPaint> paint;
    if (FAILED(element->GetAttributeValue(attribute, paint.put())) || !paint) continue;
    // Only plain colours are replaced. A paint of "none" stays, or outline icons would be filled
    // in.
    if (paint->GetPaintType() != D2D1_SVG_PAINT_TYPE_COLOR) continue;
    paint->SetColor(color);
    element->SetAttributeValue(attribute, paint.get());
  }
  winrt::com_ptr<ID2D1SvgElement> child;
  element->GetFirstChild(child.put());
  while (child) {
    RecolorSvgElement(child.get(), color);
    // GetNextChild needs the current child to find its sibling, so child is replaced only
    // afterwards.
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

bool SameColor(const D2D1_COLOR_F& a, const D2D1_COLOR_F& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

}  // namespace

void D2DWindowBase::DrawSvgIcon(ID2D1DeviceContext5* context, int icon_id, int size, float x, float y,
                                const D2D1_COLOR_F& color, float angle) {
  // There is one document per icon and size, created on first use. An icon drawn in two colours at
  // one size is therefore recoloured at each switch. If creation throws, the empty entry stays and
  // the next call tries again.
  Icon& icon = icons_[{icon_id, size}];
  if (!icon.document) {
    icon.document = CreateSvgIcon(context, icon_id, size);
    icon.coloured = false;
  }
  if (!icon.coloured || !SameColor(icon.color, color)) {
    winrt::com_ptr<ID2D1SvgElement> root;
    icon.document->GetRoot(root.put());
    RecolorSvgElement(root.get(), color);
    icon.color = color;
    icon.coloured = true;
  }
  D2D1::Matrix3x2F transform = D2D1::Matrix3x2F::Translation(x, y);
  if (angle != 0.0f) {
    D2D1_POINT_2F centre = D2D1::Point2F(size / 2.0f, size / 2.0f);
    // The left matrix applies first: the icon turns, in degrees, about its own centre and is then
    // moved. At size 16 and position (100, 20) the point that stays fixed is (108, 28).
    transform = D2D1::Matrix3x2F::Rotation(angle, centre) * transform;
  }
  context->SetTransform(transform);
  context->DrawSvgDocument(icon.document.get());
  // Without the reset, later drawing in the same frame would be shifted too.
  context->SetTransform(D2D1::Matrix3x2F::Identity());
}

D2DWindowBase::D2DWindowBase(std::wstring window_name, HWND parent, std::wstring class_name)
    : window_name_(std::move(window_name)), parent_(parent), class_name_(std::move(class_name)) {
  ThrowIfFailed(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, factory_.put()));
}

D2DWindowBase::~D2DWindowBase() {
  ReleaseDeviceResources();
  if (hwnd_) {
    // The derived part of the object is already gone, so messages sent during DestroyWindow must
    // not find it. With the pointer cleared, WindowProc passes them to DefWindowProcW.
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

// The window is painted before this returns, so Render runs inside the call. RedrawWindow adds the
// child windows, which the first two calls leave out.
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

winrt::com_ptr<IDXGIAdapter1> D2DWindowBase::SelectAdapter() {
  winrt::com_ptr<IDXGIFactory6> factory;
  ThrowIfFailed(CreateDXGIFactory2(0, IID_PPV_ARGS(factory.put())));
  DWORD preference = DXGI_GPU_PREFERENCE_UNSPECIFIED;
  if (!SystemInfo::ReadGpuPreference(GetExecutablePath(), preference) || preference > 2)
    preference = DXGI_GPU_PREFERENCE_UNSPECIFIED;
  winrt::com_ptr<IDXGIAdapter1> adapter;
  // Index 0 is the best match for the preference. With no adapter the result is null and
  // CreateDeviceResources falls back to software, while other failures throw.
  const HRESULT hr = factory->EnumAdapterByGpuPreference(0, static_cast<DXGI_GPU_PREFERENCE>(preference),
                                                         IID_PPV_ARGS(adapter.put()));
  if (hr == DXGI_ERROR_NOT_FOUND) return nullptr;
  ThrowIfFailed(hr);
  return adapter;
}

void D2DWindowBase::CreateDeviceResources() {
  // The bitmap is made last, so having it means that the whole set exists. After a successful
  // Resize only the bitmap is missing, and the swap chain is reused.
  if (target_bitmap_) return;
  if (!swap_chain_) {
    // Partly made resources of a failed attempt go first.
    ReleaseDeviceResources();
    winrt::com_ptr<IDXGIAdapter1> adapter = SelectAdapter();
    static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
                                                D3D_FEATURE_LEVEL_9_1};
    // Without any adapter the software rasteriser draws.
    winrt::com_ptr<ID3D11Device> device;
    // An explicit adapter requires the UNKNOWN driver type, and the call fails with any other.
    // Direct2D needs the BGRA flag to share the device.
    ThrowIfFailed(D3D11CreateDevice(adapter.get(), adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_WARP, nullptr,
                                    D3D11_CREATE_DEVICE_BGRA_SUPPORT, kLevels, static_cast<UINT>(std::size(kLevels)), D3D11_SDK_VERSION,
                                    device.put(), nullptr, nullptr));
    d3d_device_ = device.as<ID3D11Device1>();
    winrt::com_ptr<IDXGIDevice> dxgi_device = device.as<IDXGIDevice>();
    ThrowIfFailed(factory_->CreateDevice(dxgi_device.get(), d2d_device_.put()));
    winrt::com_ptr<ID2D1DeviceContext> context;
    ThrowIfFailed(d2d_device_->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, context.put()));
    context_ = context.as<ID2D1DeviceContext5>();

    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = 0;
    desc.Height = 0;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    // The flip model needs at least two buffers and does not allow multisampling.
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_NONE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    desc.Flags = 0;
    winrt::com_ptr<IDXGIAdapter> device_adapter;
    ThrowIfFailed(dxgi_device->GetAdapter(device_adapter.put()));
    winrt::com_ptr<IDXGIFactory2> dxgi_factory;
    if (FAILED(device_adapter->GetParent(IID_PPV_ARGS(dxgi_factory.put()))))
      ThrowIfFailed(CreateDXGIFactory2(0, IID_PPV_ARGS(dxgi_factory.put())));
    // From here on a failure leaves the swap chain in place, and the next call resumes with the
    // back buffer below.
    ThrowIfFailed(dxgi_factory->CreateSwapChainForHwnd(device.get(), hwnd_, &desc, nullptr, nullptr, swap_chain_.put()));
  }
  winrt::com_ptr<IDXGISurface> back_buffer;
  ThrowIfFailed(swap_chain_->GetBuffer(0, IID_PPV_ARGS(back_buffer.put())));
  FLOAT dpi_x = 96.0f, dpi_y = 96.0f;
  factory_->GetDesktopDpi(&dpi_x, &dpi_y);
  const D2D1_BITMAP_PROPERTIES1 properties =
      D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
                              D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE), dpi_x, dpi_y);
  ThrowIfFailed(context_->CreateBitmapFromDxgiSurface(back_buffer.get(), &properties, target_bitmap_.put()));
  context_->SetTarget(target_bitmap_.get());
}

void D2DWindowBase::ReleaseDeviceResources() {
  icons_.clear();  // documents of the context
  // The context's hold on the bitmap, and through it on the back buffer, has to go before the swap
  // chain can be freed.
  if (context_) context_->SetTarget(nullptr);
  target_bitmap_ = nullptr;
  swap_chain_ = nullptr;
  context_ = nullptr;
  d2d_device_ = nullptr;
  d3d_device_ = nullptr;
}

void D2DWindowBase::Resize() {
  if (!context_) return;
  if (!swap_chain_) {
    ReleaseDeviceResources();
    return;
  }
  // ResizeBuffers fails while anything still refers to a back buffer. The zeros keep the buffer
  // count and take the size from the window's client area. The next Paint makes a new bitmap.
  context_->SetTarget(nullptr);
  target_bitmap_ = nullptr;
  if (FAILED(swap_chain_->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0))) ReleaseDeviceResources();
}

UINT D2DWindowBase::Dpi() const {
  UINT dpi = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return dpi ? dpi : 96;
}

void D2DWindowBase::Paint() {
  // BeginPaint first and EndPaint always: a failed frame must not leave the DC out or the window
  // invalid (WM_PAINT would come again at once).
  PAINTSTRUCT ps;
  BeginPaint(hwnd_, &ps);
  HRESULT hr = S_OK;
  // True only while a frame is open, so the catch block calls EndDraw just when BeginDraw has no
  // partner yet.
  bool drawing = false;
  try {
    CreateDeviceResources();
    context_->BeginDraw();
    drawing = true;
    Render(context_.get());
    drawing = false;
    hr = context_->EndDraw();
    if (SUCCEEDED(hr)) {
      DXGI_PRESENT_PARAMETERS parameters{};
      hr = swap_chain_->Present1(1, 0, &parameters);
    }
  } catch (const std::exception&) {
    // A failed frame shows nothing new; the draw is closed so that the next frame can begin.
    if (drawing && context_) hr = context_->EndDraw();
    // Resources half made stay for the next frame to finish or to replace.
  }
  EndPaint(hwnd_, &ps);
  // A lost device: everything is made again on the next frame.
  if (hr == D2DERR_RECREATE_TARGET || hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET)
    ReleaseDeviceResources();
}

LRESULT CALLBACK D2DWindowBase::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    // The creating call must pass a D2DWindowBase pointer: the value travels as void*, so a
    // pointer of another type would not be adjusted on the way back.
    auto* self = static_cast<D2DWindowBase*>(cs->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // Set here because WM_CREATE arrives before the creating call returns, and the swap chain
    // needs the handle by then.
    if (self) self->hwnd_ = hwnd;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<D2DWindowBase*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_CREATE:
      try {
        // A failure here is not final, as Paint tries again. It is caught because an exception
        // must not pass through the system's message dispatch.
        self->CreateDeviceResources();
      } catch (const std::exception&) {
      }
      break;
    case WM_SIZE:
      self->Resize();
      break;
    case WM_PAINT:
      self->Paint();
      return 0;
    case WM_ERASEBKGND:
      // Tells Windows that the background is done, which avoids a flash before Render draws.
      return 1;
    case WM_NCDESTROY:
      // The swap chain belongs to the window.
      self->ReleaseDeviceResources();
      // With the handle cleared, the destructor does not destroy the window a second time.
      self->hwnd_ = nullptr;
      return DefWindowProcW(hwnd, message, wparam, lparam);
    default:
      break;
  }
  // Zero means not handled. An override that wants to keep the default handling from running must
  // return a nonzero value.
  LRESULT result = self->WndProc(hwnd, message, wparam, lparam);
  return result ? result : DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace orvik
