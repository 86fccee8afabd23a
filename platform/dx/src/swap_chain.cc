// Flip-model swap chains for windows of the UI stand-in: the buffers are Direct3D 11 textures of
// this stand-in, and Present copies the back buffer into the window's client surface, from where
// the window's picture and its X window show it.
#include <cairo.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include <d3d11.h>
#include <windows.h>

#include "../testing/dxgi_testing.h"
#include "com/object.h"
#include "d3d11_internal.h"
#include "dxgi_internal.h"
#include "win/internal/gdi_surface.h"

namespace orvik::dx {
namespace {

// Creates swap chains for windows of this process and copies their pixels to the window on
// Present. CreateSwapChainForWindow checks the request, reserves the window in a shared set, and
// then builds the SwapChain and its buffers; the destructor gives the reservation back.
// ResizeBuffers goes through the same MakeBuffers, so a size of zero means the client area in both
// cases. Buffers do not rotate: Present reads buffer 0 each time. Atomic counters record the
// activity for GetSwapChainCounters.
constexpr UINT kMaxBuffers = 16;

std::atomic<std::uint64_t> g_swap_chains{0};
std::atomic<std::uint64_t> g_presents{0};
std::atomic<std::uint64_t> g_resizes{0};
std::atomic<std::int64_t> g_live_swap_chains{0};

std::mutex g_windows_mutex;
// Allocated once and not freed, so swap chains released during process exit can still reach it.
// Hold g_windows_mutex while using the result.
std::set<HWND>& WindowsWithSwapChain() {
  static auto* windows = new std::set<HWND>;
  return *windows;
}

bool FlipModel(DXGI_SWAP_EFFECT effect) {
  return effect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL || effect == DXGI_SWAP_EFFECT_FLIP_DISCARD;
}

SIZE ClientSize(HWND hwnd) {
  // Starting from zeros means that a failed GetClientRect also ends in the one-pixel minimum. A
  // client area of 0x300 gives 1x300.
  RECT client{0, 0, 0, 0};
  GetClientRect(hwnd, &client);
  // A window without area still gets a buffer of one pixel.
  return SIZE{client.right > 0 ? client.right : 1, client.bottom > 0 ? client.bottom : 1};
}

class SwapChain final : public com::Implements<SwapChain, IDXGISwapChain1> {
 public:
  // Expects the window to be in WindowsWithSwapChain already and takes its own references to
  // factory and device. The buffers come later from MakeBuffers, which can report failure.
  SwapChain(IDXGIFactory2* factory, ID3D11Device* device, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1& desc)
      : factory_(factory), device_(device), hwnd_(hwnd), desc_(desc) {
    factory_->AddRef();
    device_->AddRef();
    ++g_swap_chains;
    ++g_live_swap_chains;
  }
  ~SwapChain() {
    ReleaseBuffers();
    {
      std::lock_guard lock(g_windows_mutex);
      // Frees the window for a new swap chain.
      WindowsWithSwapChain().erase(hwnd_);
    }
    device_->Release();
    factory_->Release();
    --g_live_swap_chains;
  }

  HRESULT MakeBuffers() {
    // Each zero dimension is replaced on its own: 0x200 on a 640x480 client area becomes 640x200.
    // The result is stored in desc_, so GetDesc1 reports the real size.
    if (desc_.Width == 0 || desc_.Height == 0) {
      SIZE size = ClientSize(hwnd_);
      if (desc_.Width == 0) desc_.Width = static_cast<UINT>(size.cx);
      if (desc_.Height == 0) desc_.Height = static_cast<UINT>(size.cy);
    }
    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = desc_.Width;
    texture.Height = desc_.Height;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = desc_.Format;
    texture.SampleDesc = {1, 0};
    texture.Usage = D3D11_USAGE_DEFAULT;
    texture.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    std::vector<ID3D11Texture2D*> buffers;
    for (UINT i = 0; i < desc_.BufferCount; ++i) {
      ID3D11Texture2D* buffer = nullptr;
      const HRESULT hr = device_->CreateTexture2D(&texture, nullptr, &buffer);
      if (FAILED(hr)) {
        // Only the new textures are dropped; the old buffers are still in place and usable.
        for (ID3D11Texture2D* made : buffers) made->Release();
        return hr;
      }
      buffers.push_back(buffer);
    }
    // The old set goes only after the whole new set exists.
    ReleaseBuffers();
    buffers_ = std::move(buffers);
    return S_OK;
  }

  // IDXGIObject / IDXGIDeviceSubObject
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override {
    return factory_->QueryInterface(riid, ppParent);
  }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) override {
    return device_->QueryInterface(riid, ppDevice);
  }

  // IDXGISwapChain
  HRESULT STDMETHODCALLTYPE Present(UINT sync_interval, UINT flags) override {
    // The interval is checked for range but not waited for.
    if (sync_interval > 4) return DXGI_ERROR_INVALID_CALL;
    const HRESULT removed = device_->GetDeviceRemovedReason();
    if (FAILED(removed)) return removed;
    if (!IsWindow(hwnd_)) return DXGI_ERROR_INVALID_CALL;
    // A test present runs the checks above, then neither copies nor counts.
    if (flags & DXGI_PRESENT_TEST) return S_OK;
    TexturePixels pixels{};
    if (buffers_.empty() || !PixelsOf(buffers_.front(), &pixels)) return DXGI_ERROR_INVALID_CALL;
    HDC dc = GetDC(hwnd_);
    cairo_t* cr = dc ? orvik::win::internal::DcCairo(dc) : nullptr;
    if (cr) {
      // The buffers' alpha is not used for the window (alpha mode unspecified or ignore).
      cairo_surface_t* back = cairo_image_surface_create_for_data(
          pixels.data, CAIRO_FORMAT_RGB24, static_cast<int>(pixels.width), static_cast<int>(pixels.height),
          static_cast<int>(pixels.pitch));
      // Transform and clip left on the window's context would shift or cut the picture, so both
      // are reset for the copy and restored afterwards. The SOURCE operator replaces the old
      // pixels instead of blending with them.
      cairo_save(cr);
      cairo_identity_matrix(cr);
      cairo_reset_clip(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, back, 0, 0);
      cairo_rectangle(cr, 0, 0, pixels.width, pixels.height);
      cairo_fill(cr);
      cairo_restore(cr);
      // Pending drawing must reach the surface before the DC is released.
      cairo_surface_flush(cairo_get_target(cr));
      cairo_surface_destroy(back);
    }
    if (dc) ReleaseDC(hwnd_, dc);  // the window's picture follows
    ++g_presents;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** ppSurface) override {
    if (!ppSurface) return E_INVALIDARG;
    *ppSurface = nullptr;
    if (index >= buffers_.size()) return DXGI_ERROR_INVALID_CALL;
    return buffers_[index]->QueryInterface(riid, ppSurface);
  }
  HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                          UINT flags) override {
    // A count of 0 keeps the present number, while 1 is refused because flip-model chains need at
    // least two buffers.
    if (count > kMaxBuffers || (count == 1) || flags != 0) return DXGI_ERROR_INVALID_CALL;
    if (format != DXGI_FORMAT_UNKNOWN && format != DXGI_FORMAT_B8G8R8A8_UNORM) return DXGI_ERROR_INVALID_CALL;
    const HRESULT removed = device_->GetDeviceRemovedReason();
    if (FAILED(removed)) return removed;
    for (ID3D11Texture2D* buffer : buffers_) {
      // Only the swap chain may hold a buffer now (render targets over them must be gone).
      buffer->AddRef();
      // Release returns the count that remains: 1 is the chain's own reference, so 2 or more means
      // someone outside still holds the buffer. This runs before desc_ changes, so a refusal
      // leaves the chain as it was.
      if (buffer->Release() > 1) return DXGI_ERROR_INVALID_CALL;
    }
    const DXGI_SWAP_CHAIN_DESC1 previous = desc_;
    if (count) desc_.BufferCount = count;
    desc_.Width = width;
    desc_.Height = height;
    if (format != DXGI_FORMAT_UNKNOWN) desc_.Format = format;
    const HRESULT hr = MakeBuffers();
    if (FAILED(hr)) {
      // MakeBuffers kept the old buffers, so the old description must return to match them.
      desc_ = previous;
      return hr;
    }
    ++g_resizes;
    return S_OK;
  }

  // IDXGISwapChain1
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* pDesc) override {
    if (!pDesc) return E_INVALIDARG;
    *pDesc = desc_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHwnd(HWND* pHwnd) override {
    if (!pHwnd) return E_INVALIDARG;
    *pHwnd = hwnd_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Present1(UINT sync_interval, UINT flags, const DXGI_PRESENT_PARAMETERS* params) override {
    if (!params) return E_INVALIDARG;
    // The parameters must be present but are not read; the whole buffer is copied, whatever dirty
    // areas they name.
    return Present(sync_interval, flags);
  }

 private:
  void ReleaseBuffers() {
    for (ID3D11Texture2D* buffer : buffers_) buffer->Release();
    buffers_.clear();
  }

  IDXGIFactory2* const factory_;
  ID3D11Device* const device_;
  const HWND hwnd_;
  DXGI_SWAP_CHAIN_DESC1 desc_;
  std::vector<ID3D11Texture2D*> buffers_;
};

}  // namespace

HRESULT CreateSwapChainForWindow(IDXGIFactory2* parent, IUnknown* device, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1* desc,
                                 IDXGISwapChain1** swap_chain) {
  if (!device || !desc || !swap_chain) return DXGI_ERROR_INVALID_CALL;
  *swap_chain = nullptr;
  if (!IsWindow(hwnd)) return DXGI_ERROR_INVALID_CALL;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  // Windows of other processes are refused.
  if (pid != GetCurrentProcessId()) return DXGI_ERROR_INVALID_CALL;
  if (!FlipModel(desc->SwapEffect) || desc->BufferCount < 2 || desc->BufferCount > kMaxBuffers ||
      desc->SampleDesc.Count != 1 || desc->Stereo || !(desc->BufferUsage & DXGI_USAGE_RENDER_TARGET_OUTPUT))
    return DXGI_ERROR_INVALID_CALL;
  if (desc->Format != DXGI_FORMAT_B8G8R8A8_UNORM || desc->Flags != 0) return DXGI_ERROR_UNSUPPORTED;
  ID3D11Device* d3d = nullptr;
  // The query adds a reference, which each path below must release.
  if (FAILED(device->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&d3d)))) return DXGI_ERROR_INVALID_CALL;
  const HRESULT removed = d3d->GetDeviceRemovedReason();
  if (FAILED(removed)) {
    d3d->Release();
    return removed;
  }
  {
    std::lock_guard lock(g_windows_mutex);
    // Testing and reserving in one step under the lock means that of two threads asking for the
    // same window only one goes on.
    if (!WindowsWithSwapChain().insert(hwnd).second) {
      d3d->Release();
      return E_ACCESSDENIED;  // one swap chain per window
    }
  }
  auto* chain = com::MakeObject<SwapChain>(parent, d3d, hwnd, *desc);
  // The chain has taken its own reference by now.
  d3d->Release();
  if (!chain) {
    std::lock_guard lock(g_windows_mutex);
    // No chain was built, so no destructor will undo the reservation.
    WindowsWithSwapChain().erase(hwnd);
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = chain->MakeBuffers();
  if (FAILED(hr)) {
    // Drops the only reference; the destructor then removes the window from the set, so it is not
    // erased here.
    chain->Release();
    return hr;
  }
  *swap_chain = chain;
  return S_OK;
}

namespace testing {

// The counters are read one after another, so they may not belong to the same instant while other
// threads are at work. Only live_swap_chains goes down again.
SwapChainCounters GetSwapChainCounters() {
  SwapChainCounters counters;
  counters.swap_chains = g_swap_chains;
  counters.presents = g_presents;
  counters.resizes = g_resizes;
  counters.live_swap_chains = g_live_swap_chains;
  return counters;
}

}  // namespace testing
}  // namespace orvik::dx
