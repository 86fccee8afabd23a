// DPI awareness of the process and the per-window DPI switches.
#include <atomic>

#include "../testing/window_testing.h"
#include "ui_internal.h"
#include "win/window_layout.h"

namespace {

// Atomic because the switch below may be changed while another thread asks for scaling.
std::atomic<bool> g_nonclient_scaling{true};
const wchar_t kChildDpiMessage[] = L"orvik.child-dpi-message";

}  // namespace

// FALSE means either that the window does not exist or that support is switched off.
BOOL EnableNonClientDpiScaling(HWND hwnd) { return g_nonclient_scaling && IsWindow(hwnd) ? TRUE : FALSE; }

BOOL EnableChildWindowDpiMessage(HWND hwnd, BOOL enable) {
  if (!IsWindow(hwnd)) return FALSE;
  // The property's presence is the setting, so enabling twice changes nothing and one disable
  // clears it.
  if (enable)
    SetPropW(hwnd, kChildDpiMessage, reinterpret_cast<HANDLE>(1));
  else
    RemovePropW(hwnd, kChildDpiMessage);
  return TRUE;
}

// The process argument is ignored: any handle gets the same per-monitor answer.
HRESULT GetProcessDpiAwareness(HANDLE /*process*/, PROCESS_DPI_AWARENESS* value) {
  if (!value) return E_INVALIDARG;
  *value = PROCESS_PER_MONITOR_DPI_AWARE;
  return S_OK;
}

namespace orvik::win::testing {

void SetNonClientDpiScalingSupported(bool supported) { g_nonclient_scaling = supported; }

bool ChildWindowDpiMessageEnabled(HWND hwnd) { return GetPropW(hwnd, kChildDpiMessage) != nullptr; }

}  // namespace orvik::win::testing
