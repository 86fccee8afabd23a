// Display devices from the DRM cards of the machine.
#include "win/display_devices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../testing/display_devices_testing.h"
#include "screen_internal.h"

namespace {

using winstub::testing::DisplayDevice;

struct State {
  std::mutex mutex;
  // A value replaces the machine's own devices, and an empty list then means no devices at all.
  // Without a value, each query reads the machine anew.
  std::optional<std::vector<DisplayDevice>> devices;
};

State& S() {
  static State* state = new State();
  return *state;
}

// A file that is missing or unreadable gives an empty string, which MachineDevices uses to leave
// out cards without a vendor.
std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The id is compared as text, in the form sysfs writes it: lower-case hexadecimal with "0x".
std::wstring VendorName(const std::string& vendor) {
  if (vendor == "0x8086") return L"Intel";
  if (vendor == "0x10de") return L"NVIDIA";
  if (vendor == "0x1002") return L"AMD";
  if (vendor == "0x1af4") return L"Red Hat VirtIO";
  if (vendor == "0x1234") return L"QEMU";
  if (vendor == "0x15ad") return L"VMware";
  return L"Unknown vendor";
}

// One display device per monitor of the screen, "\\.\DISPLAY<n>" as the monitors name them, on
// the machine's DRM cards ("card0", "card1"; not their connectors) in order, and on a virtual
// adapter where there is no card for it. Cards beyond the monitors follow, not attached.
std::vector<DisplayDevice> MachineDevices() {
  std::vector<std::filesystem::path> cards;
  std::error_code ec;
  // With the error code, a missing directory gives an empty loop instead of an exception, and the
  // devices then use the virtual adapter.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/drm", ec)) {
    const std::string name = entry.path().filename().string();
    // The first test is for the prefix. "card0" passes, while "card0-HDMI-A-1" is a connector and
    // is dropped for its hyphen.
    if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps each card at the same device number between
  // calls.
  std::sort(cards.begin(), cards.end());
  std::vector<std::wstring> adapters;
  for (const auto& card : cards) {
    const std::string vendor = ReadLine(card / "device" / "vendor");
    const std::string device = ReadLine(card / "device" / "device");
    if (vendor.empty()) continue;
    adapters.push_back(VendorName(vendor) + L" display adapter " + std::wstring(vendor.begin(), vendor.end()) + L":" +
                       std::wstring(device.begin(), device.end()));
  }
  const std::size_t monitors = orvik_win_internal::CurrentMonitors().size();
  std::vector<DisplayDevice> devices;
  // Three monitors on one card give three attached devices, all described by that card. One
  // monitor and two cards give two devices, the second not attached.
  for (std::size_t i = 0; i < std::max(monitors, adapters.size()); ++i) {
    DisplayDevice out;
    out.name = orvik_win_internal::MonitorDeviceName(i);
    out.description = i < adapters.size() ? adapters[i] : adapters.empty() ? L"Virtual display adapter" : adapters[0];
    // The first device is marked primary by its position alone.
    out.flags = (i < monitors ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0) | (i == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    devices.push_back(std::move(out));
  }
  return devices;
}

void CopyText(const std::wstring& text, WCHAR* out, std::size_t capacity) {
  // The capacity must be at least 1; longer text is cut to leave room for the terminator.
  const std::size_t count = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), count, out);
  out[count] = L'\0';
}

}  // namespace

BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW display_device, DWORD /*flags*/) {
  if (!display_device || device != nullptr) return FALSE;
  std::optional<std::vector<DisplayDevice>> set;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // The list is copied under the lock, so reading the machine's files below happens without
    // holding it.
    set = S().devices;
  }
  const std::vector<DisplayDevice> devices = set ? std::move(*set) : MachineDevices();
  // Callers count the index up from 0 until this FALSE ends the enumeration.
  if (index >= devices.size()) return FALSE;
  const DisplayDevice& d = devices[index];
  // The caller's size field is kept across the reset of the structure.
  const DWORD cb = display_device->cb;
  *display_device = DISPLAY_DEVICEW{};
  display_device->cb = cb;
  CopyText(d.name, display_device->DeviceName, 32);
  CopyText(d.description, display_device->DeviceString, 128);
  display_device->StateFlags = d.flags;
  return TRUE;
}

namespace winstub::testing {

void SetDisplayDevices(std::optional<std::vector<DisplayDevice>> devices) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().devices = std::move(devices);
}

}  // namespace winstub::testing
