// The frame server's DXGI device manager: hands one Direct3D 11 device to its users by handle.
#include <d3d11.h>
#include <mfapi.h>

#include <atomic>
#include <mutex>
#include <set>

#include "../testing/mf_dxgi_testing.h"
#include "com/object.h"
#include "winrt/base.h"

namespace orvik::mf {
namespace {

// Shares one Direct3D 11 device among several users through opaque handles. ResetDevice installs
// the device, OpenDeviceHandle gives out a handle, and GetVideoService or LockDevice trades that
// handle for an interface of the device. Installing a device drops all open handles, so users must
// open new ones. The two process-wide results here let tests force failures without a real device
// fault.
std::atomic<HRESULT> g_open_result{S_OK};
std::atomic<HRESULT> g_service_result{S_OK};

constexpr HRESULT MF_E_DXGI_DEVICE_NOT_INITIALIZED = static_cast<HRESULT>(0x80041000L);

class DeviceManager final : public orvik::com::Implements<DeviceManager, IMFDXGIDeviceManager> {
 public:
  explicit DeviceManager(UINT token) : token_(token) {}

  HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE hDevice) override {
    std::lock_guard lock(mutex_);
    return handles_.erase(hDevice) ? S_OK : E_HANDLE;
  }
  HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE hDevice, REFIID riid, void** ppService) override {
    if (!ppService) return E_POINTER;
    *ppService = nullptr;
    // Checked before the handle, and failing codes alone take effect. LockDevice is affected too,
    // as it calls this method.
    const HRESULT injected = g_service_result.load();
    if (FAILED(injected)) return injected;
    winrt::com_ptr<IUnknown> device;
    {
      std::lock_guard lock(mutex_);
      if (!handles_.count(hDevice)) return E_HANDLE;
      if (!device_) return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
      // The extra reference keeps the device alive if ResetDevice replaces it while QueryInterface
      // runs outside the lock.
      device = device_;
    }
    return device->QueryInterface(riid, ppService);
  }
  HRESULT STDMETHODCALLTYPE LockDevice(HANDLE hDevice, REFIID riid, void** ppUnkDevice, BOOL) override {
    return GetVideoService(hDevice, riid, ppUnkDevice);
  }
  HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* phDevice) override {
    if (!phDevice) return E_POINTER;
    *phDevice = nullptr;
    const HRESULT injected = g_open_result.load();
    if (FAILED(injected)) return injected;
    std::lock_guard lock(mutex_);
    if (!device_) return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
    // Handles run 8, 16, 24 and so on, so the first ones are not null. The counter is not set back
    // on a reset, so an old handle does not match a new one.
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(++next_ * 8));
    handles_.insert(handle);
    *phDevice = handle;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* pUnkDevice, UINT resetToken) override {
    // The token from MFCreateDXGIDeviceManager must be presented to change the device.
    if (!pUnkDevice || resetToken != token_) return E_INVALIDARG;
    winrt::com_ptr<ID3D11Device> device;
    // An object without ID3D11Device is refused before the current device and handles are touched.
    if (FAILED(pUnkDevice->QueryInterface(IID_PPV_ARGS(device.put())))) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    device_ = device;
    handles_.clear();  // handles of the previous device are stale
    return S_OK;
  }
  // After a reset this returns E_HANDLE for older handles, which tells the user to open a new one.
  HRESULT STDMETHODCALLTYPE TestDevice(HANDLE hDevice) override {
    std::lock_guard lock(mutex_);
    if (!handles_.count(hDevice)) return E_HANDLE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE hDevice, BOOL) override { return TestDevice(hDevice); }

  std::size_t OpenHandles() {
    std::lock_guard lock(mutex_);
    return handles_.size();
  }

 private:
  const UINT token_;
  std::mutex mutex_;
  winrt::com_ptr<ID3D11Device> device_;
  std::set<HANDLE> handles_;
  std::uintptr_t next_ = 0;
};

// Each manager takes the next value, so the token of one does not fit another.
std::atomic<UINT> g_next_token{0x4d46};

}  // namespace

namespace testing {
// The result stays in force until it is set again; S_OK restores normal behaviour.
void SetOpenDeviceHandleResult(HRESULT result) { g_open_result = result; }
void SetGetVideoServiceResult(HRESULT result) { g_service_result = result; }
}  // namespace testing

}  // namespace orvik::mf

HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** ppDeviceManager) {
  if (!resetToken || !ppDeviceManager) return E_POINTER;
  const UINT token = orvik::mf::g_next_token++;
  *ppDeviceManager = orvik::com::MakeObject<orvik::mf::DeviceManager>(token);
  // On this failure resetToken is left unwritten.
  if (!*ppDeviceManager) return E_OUTOFMEMORY;
  *resetToken = token;
  return S_OK;
}
