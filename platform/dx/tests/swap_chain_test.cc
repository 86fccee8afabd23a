// Flip-model swap chains on windows of the UI stand-in, drawn into with Direct2D.
#include <d2d1.h>
#include <d3d11_1.h>
#include <dxgi1_6.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <winrt/base.h>

#include "dx/testing/d3d11_testing.h"
#include "dx/testing/dxgi_testing.h"
#include "win/testing/window_testing.h"

namespace {

namespace wt = orvik::win::testing;
using orvik::dx::testing::GetSwapChainCounters;

// Leaves all messages to the default handling, as the tests need a window and none of its
// behaviour.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A valid description that the tests then alter. Width and height stay 0, which takes the window's
// client size, and two buffers are the fewest the flip model allows.
DXGI_SWAP_CHAIN_DESC1 FlipDesc() {
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_NONE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  return desc;
}

// Gives each test a visible window, a WARP device, a DXGI factory and a Direct2D context on that
// same device. Swap chains are left to the tests, because a window can have one at a time.
class SwapChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = L"SwapChainTestWindow";
    // The result is not checked, as the class is never unregistered between tests; the check on
    // the window catches a class that is really absent.
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, L"SwapChainTestWindow", L"swap", WS_POPUP | WS_VISIBLE, 50, 50, 200, 100, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd_);
    // No adapter on this machine: the software rasteriser.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                D3D11_SDK_VERSION, device_.put(), nullptr, nullptr),
              S_OK);
    ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(factory_.put())), S_OK);
    winrt::com_ptr<ID2D1Factory1> d2d;
    ASSERT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, d2d.put()), S_OK);
    winrt::com_ptr<ID2D1Device> d2d_device;
    // Direct2D is built on the Direct3D device through its IDXGIDevice, which lets the context
    // draw straight into that device's swap chain buffers.
    ASSERT_EQ(d2d->CreateDevice(device_.as<IDXGIDevice>().get(), d2d_device.put()), S_OK);
    winrt::com_ptr<ID2D1DeviceContext> context;
    ASSERT_EQ(d2d_device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, context.put()), S_OK);
    context_ = context.as<ID2D1DeviceContext5>();
  }
  void TearDown() override {
    context_ = nullptr;
    // TearDown also runs after a failed SetUp, when there may be no window to destroy.
    if (hwnd_) DestroyWindow(hwnd_);
  }

  // Fails the test while another chain for the window is alive, so release the earlier one first.
  winrt::com_ptr<IDXGISwapChain1> MakeSwapChain() {
    DXGI_SWAP_CHAIN_DESC1 desc = FlipDesc();
    winrt::com_ptr<IDXGISwapChain1> chain;
    EXPECT_EQ(factory_->CreateSwapChainForHwnd(device_.get(), hwnd_, &desc, nullptr, nullptr, chain.put()), S_OK);
    return chain;
  }
  // Wraps the back buffer as a Direct2D target. The bitmap keeps a reference to the buffer, so it
  // must be gone before ResizeBuffers.
  winrt::com_ptr<ID2D1Bitmap1> Target(IDXGISwapChain1* chain) {
    winrt::com_ptr<IDXGISurface> surface;
    EXPECT_EQ(chain->GetBuffer(0, IID_PPV_ARGS(surface.put())), S_OK);
    // A swap chain's buffer can be drawn into but not used as a source, hence CANNOT_DRAW. The
    // format must agree with the chain's.
    const auto props = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
                                               D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE));
    winrt::com_ptr<ID2D1Bitmap1> bitmap;
    EXPECT_EQ(context_->CreateBitmapFromDxgiSurface(surface.get(), &props, bitmap.put()), S_OK);
    return bitmap;
  }
  // Red with a blue square at (10, 10)-(30, 30).
  HRESULT Draw() {
    // Needs a target to have been set. Drawing calls do not report errors themselves; EndDraw
    // returns them, so its result stands for the whole frame.
    context_->BeginDraw();
    context_->Clear({1, 0, 0, 1});
    winrt::com_ptr<ID2D1SolidColorBrush> blue;
    context_->CreateSolidColorBrush({0, 0, 1, 1}, blue.put());
    context_->FillRectangle(D2D1::RectF(10, 10, 30, 30), blue.get());
    return context_->EndDraw();
  }

  HWND hwnd_ = nullptr;
  winrt::com_ptr<ID3D11Device> device_;
  winrt::com_ptr<IDXGIFactory2> factory_;
  winrt::com_ptr<ID2D1DeviceContext5> context_;
};

TEST_F(SwapChainTest, PresentShowsTheBackBufferInTheWindowAndResizeFollowsTheWindow) {
  auto chain = MakeSwapChain();
  ASSERT_TRUE(chain);
  DXGI_SWAP_CHAIN_DESC1 desc{};
  ASSERT_EQ(chain->GetDesc1(&desc), S_OK);
  EXPECT_EQ(desc.Width, 200u);  // 0 took the client size
  EXPECT_EQ(desc.Height, 100u);

  auto bitmap = Target(chain.get());
  context_->SetTarget(bitmap.get());
  ASSERT_EQ(Draw(), S_OK);
  // Drawn but not presented: the window does not show it yet.
  EXPECT_NE(wt::CaptureWindow(hwnd_).Rgb(100, 50), 0xFF0000u);
  // The counters run for the whole process, so the test compares a difference and not an absolute
  // number.
  const auto before = GetSwapChainCounters();
  DXGI_PRESENT_PARAMETERS params{};
  ASSERT_EQ(chain->Present1(1, 0, &params), S_OK);
  auto shown = wt::CaptureWindow(hwnd_);
  // (100, 50) lies on the red background and (20, 20) inside the blue square, so the pair shows
  // that the drawing arrived in place and not just a cleared buffer.
  EXPECT_EQ(shown.Rgb(100, 50), 0xFF0000u);
  EXPECT_EQ(shown.Rgb(20, 20), 0x0000FFu);
  EXPECT_EQ(GetSwapChainCounters().presents, before.presents + 1);

  // The buffers cannot change while a bitmap holds one.
  SetWindowPos(hwnd_, nullptr, 0, 0, 300, 120, SWP_NOMOVE | SWP_NOZORDER);
  // The zeros and DXGI_FORMAT_UNKNOWN mean the window's client size and the present buffer count
  // and format.
  EXPECT_EQ(chain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);
  // The context and the local variable each hold the bitmap; dropping just one would keep the
  // buffer referenced and the resize refused.
  context_->SetTarget(nullptr);
  bitmap = nullptr;
  ASSERT_EQ(chain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0), S_OK);
  ASSERT_EQ(chain->GetDesc1(&desc), S_OK);
  EXPECT_EQ(desc.Width, 300u);
  EXPECT_EQ(desc.Height, 120u);
  EXPECT_EQ(desc.BufferCount, 2u);
  // The temporary bitmap ends with this statement, but the context holds its own reference to its
  // target.
  context_->SetTarget(Target(chain.get()).get());
  ASSERT_EQ(Draw(), S_OK);
  ASSERT_EQ(chain->Present(1, 0), S_OK);
  // (290, 110) lies outside the old 200 x 100 area, so red there shows that the new buffer covers
  // the enlarged window.
  EXPECT_EQ(wt::CaptureWindow(hwnd_).Rgb(290, 110), 0xFF0000u);
}

TEST_F(SwapChainTest, OnlyFlipModelChainsOfAWindowOfOursAreMade) {
  // Each row spoils one field of a valid description, so a refusal can be traced to that field.
  // The lambdas capture nothing, which lets them convert to plain function pointers.
  struct Case {
    const char* what;
    void (*change)(DXGI_SWAP_CHAIN_DESC1&);
    HRESULT expected;
  };
  const Case cases[] = {
      {"bit-block transfer model", [](DXGI_SWAP_CHAIN_DESC1& d) { d.SwapEffect = DXGI_SWAP_EFFECT_DISCARD; },
       DXGI_ERROR_INVALID_CALL},
      {"one buffer", [](DXGI_SWAP_CHAIN_DESC1& d) { d.BufferCount = 1; }, DXGI_ERROR_INVALID_CALL},
      {"multisampled", [](DXGI_SWAP_CHAIN_DESC1& d) { d.SampleDesc.Count = 4; }, DXGI_ERROR_INVALID_CALL},
      {"not a render target", [](DXGI_SWAP_CHAIN_DESC1& d) { d.BufferUsage = DXGI_USAGE_SHADER_INPUT; },
       DXGI_ERROR_INVALID_CALL},
  };
  for (const Case& c : cases) {
    DXGI_SWAP_CHAIN_DESC1 desc = FlipDesc();
    c.change(desc);
    winrt::com_ptr<IDXGISwapChain1> chain;
    EXPECT_EQ(factory_->CreateSwapChainForHwnd(device_.get(), hwnd_, &desc, nullptr, nullptr, chain.put()), c.expected)
        << c.what;
    EXPECT_FALSE(chain) << c.what;
  }
  DXGI_SWAP_CHAIN_DESC1 desc = FlipDesc();
  winrt::com_ptr<IDXGISwapChain1> chain;
  // The description is valid here, so the refusal is due to the handle, which names no window.
  EXPECT_EQ(factory_->CreateSwapChainForHwnd(device_.get(), reinterpret_cast<HWND>(0x7777), &desc, nullptr, nullptr,
                                             chain.put()),
            DXGI_ERROR_INVALID_CALL);
  // One swap chain per window, until it is released.
  auto first = MakeSwapChain();
  EXPECT_EQ(factory_->CreateSwapChainForHwnd(device_.get(), hwnd_, &desc, nullptr, nullptr, chain.put()),
            E_ACCESSDENIED);
  // Dropping the last reference frees the window for a new chain.
  first = nullptr;
  EXPECT_TRUE(MakeSwapChain());

  // Direct2D draws only into surfaces of its own device.
  winrt::com_ptr<ID3D11Device> other;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                              D3D11_SDK_VERSION, other.put(), nullptr, nullptr),
            S_OK);
  D3D11_TEXTURE2D_DESC texture{16, 16, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                               D3D11_BIND_RENDER_TARGET, 0, 0};
  winrt::com_ptr<ID3D11Texture2D> foreign;
  // The texture is suited to drawing in every way except that it belongs to the other device.
  ASSERT_EQ(other->CreateTexture2D(&texture, nullptr, foreign.put()), S_OK);
  winrt::com_ptr<ID2D1Bitmap1> bitmap;
  EXPECT_EQ(context_->CreateBitmapFromDxgiSurface(foreign.as<IDXGISurface>().get(), nullptr, bitmap.put()),
            E_INVALIDARG);
}

TEST_F(SwapChainTest, ALostDeviceFailsItsPresentAndDrawingUntilANewDeviceIsMade) {
  auto chain = MakeSwapChain();
  auto bitmap = Target(chain.get());
  context_->SetTarget(bitmap.get());
  ASSERT_EQ(Draw(), S_OK);
  ASSERT_EQ(chain->Present(1, 0), S_OK);

  orvik::dx::testing::RemoveDevices(DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(device_->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  // Direct2D reports the loss with its own code, which tells the caller to rebuild its resources,
  // and not with the DXGI reason.
  EXPECT_EQ(Draw(), D2DERR_RECREATE_TARGET);
  EXPECT_EQ(chain->Present(1, 0), DXGI_ERROR_DEVICE_REMOVED);
  // Lets go of the buffer first, so that the resize error comes from the lost device and not from
  // a buffer still in use.
  context_->SetTarget(nullptr);
  bitmap = nullptr;
  EXPECT_EQ(chain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_DEVICE_REMOVED);
  // The dead chain still occupies the window and has to be released before another can be made.
  chain = nullptr;

  winrt::com_ptr<ID3D11Device> fresh;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                              D3D11_SDK_VERSION, fresh.put(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(fresh->GetDeviceRemovedReason(), S_OK);
  // MakeSwapChain reads this member, so the new device must be stored first. The Direct2D context
  // still belongs to the lost device and cannot serve the new chain.
  device_ = fresh;
  EXPECT_EQ(GetSwapChainCounters().live_swap_chains, 0);
  EXPECT_TRUE(MakeSwapChain());
}

}  // namespace
