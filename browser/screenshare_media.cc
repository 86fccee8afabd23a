/*
 * Finds what a user can share and takes still pictures of it. ListSources runs the Win32
 * enumerations, whose callbacks append to a vector reached through LPARAM, and EnumerateSources
 * packs the result into one message for the renderer. Each id carries a display-device index or a
 * window handle, and CapturePreview takes that same number to find the source again. Listing and
 * window capture share one filter, so they agree on which windows qualify. Nothing is remembered
 * between calls, so a source may have gone by the time it is captured.
 */
#include "browser/screenshare_media.h"

#include <dwmapi.h>

#include <cstring>

#include "browser/bridge_messages.h"
#include "include/cef_frame.h"
#include "include/cef_values.h"

namespace orvik {

namespace {

constexpr wchar_t kPreviewPrefix[] = L"http://orvik-client-media/";
constexpr wchar_t kPrimaryPrefix[] = L"Primary monitor - ";
constexpr int kCaptionChars = 1024;
constexpr int kClassChars = 256;
constexpr DWORD kImageNameChars = 260;
// The 14-byte file header plus the 40-byte BITMAPINFOHEADER; pixel data starts right after them.
constexpr DWORD kBmpHeaderBytes = 54;

// Passed to the callbacks as LPARAM. The vector belongs to ListSources, which outlives both
// enumerations because they return only when done.
struct Enumeration {
  std::vector<ScreenshareMediaSource>* sources;
};

// The index under which the display-device enumeration lists `device_name`, or -1.
int DisplayDeviceIndex(const std::wstring& device_name, DISPLAY_DEVICEW* found) {
  // The loop ends when EnumDisplayDevicesW fails past the last device. The struct is rebuilt each
  // round because cb must be set before the call.
  for (DWORD index = 0;; ++index) {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof(device);
    if (!EnumDisplayDevicesW(nullptr, index, &device, 0)) return -1;
    if (device_name == device.DeviceName) {
      *found = device;
      return static_cast<int>(index);
    }
  }
}

// The friendly name of the monitor shown by `device_name`, from the display configuration.
bool FriendlyMonitorName(const std::wstring& device_name, std::wstring& name) {
  // Sizes the arrays first, then queries, which may lower the counts. If the display setup changes
  // in between and the query fails, the caller falls back to the adapter's device string.
  UINT32 path_count = 0, mode_count = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) != ERROR_SUCCESS) return false;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
  if (path_count == 0 ||
      QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(), nullptr) !=
          ERROR_SUCCESS)
    return false;
  for (UINT32 i = 0; i < path_count; ++i) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof(source);
    source.header.adapterId = paths[i].sourceInfo.adapterId;
    source.header.id = paths[i].sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS || device_name != source.viewGdiDeviceName)
      continue;
    // The path ties the source, matched by its GDI name, to the monitor it feeds. The first
    // matching path decides, and a failed lookup here ends the search.
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof(target);
    target.header.adapterId = paths[i].targetInfo.adapterId;
    target.header.id = paths[i].targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS) return false;
    name = target.monitorFriendlyDeviceName;
    return true;
  }
  return false;
}

std::wstring WindowId(HWND hwnd) {
  // The handle is written as a signed decimal number: 0x1A2B gives "window:6699:0".
  return L"window:" + std::to_wstring(static_cast<long long>(reinterpret_cast<intptr_t>(hwnd))) + L":0";
}

// The listing filters, in their order; the caption comes back for a window that passes.
bool IsShareableWindow(HWND hwnd, std::wstring* caption) {
  if (!IsWindow(hwnd) || !IsWindowVisible(hwnd) || IsIconic(hwnd)) return false;
  // A cloaked window counts as visible to IsWindowVisible but is not shown on screen. If the query
  // itself fails, the window is kept.
  DWORD cloaked = 0;
  if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &cloaked, sizeof(cloaked))) && cloaked != 0) return false;
  const LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  // Owned windows such as dialogs are left out unless they ask for their own taskbar button. The
  // tool-window test that follows applies even to those.
  if (GetWindow(hwnd, GW_OWNER) && !(ex_style & WS_EX_APPWINDOW)) return false;
  if (ex_style & WS_EX_TOOLWINDOW) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == GetCurrentProcessId()) return false;
  wchar_t text[kCaptionChars] = {};
  if (GetWindowTextW(hwnd, text, kCaptionChars) <= 0 || text[0] == L'\0') return false;
  wchar_t class_name[kClassChars] = {};
  GetClassNameW(hwnd, class_name, kClassChars);
  if (std::wcscmp(class_name, L"Progman") == 0 || std::wcscmp(class_name, L"Button") == 0) return false;
  // CaptureWindow passes null here, as it needs just the verdict.
  if (caption) *caption = text;
  return true;
}

// Low byte first, as BMP requires. The vector must already reach past the bytes written, since
// nothing here grows it.
void PutLe16(std::vector<uint8_t>& out, std::size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
  // For example 1920, which is 0x780, is stored as 80 07 00 00.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies `width` x `height` from `source` at (x, y) into a bitmap and writes it as a BMP file.
bool CopyToBmp(HDC source, int x, int y, int width, int height, std::vector<uint8_t>& picture) {
  if (width <= 0 || height <= 0) return false;
  HDC memory = CreateCompatibleDC(source);
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(source, width, height) : nullptr;
  bool ok = false;
  if (memory && bitmap) {
    // The old bitmap is kept so it can be selected back before cleanup: GDI will not delete a
    // bitmap that is still selected into a device context.
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // CAPTUREBLT brings layered windows into the copy as well.
    if (previous && BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY | CAPTUREBLT)) {
      // BMP rows are padded to 4 bytes. At 32 bits per pixel that is exactly width times 4, so
      // 1366 pixels take 5464 bytes.
      const uint32_t row_bytes = ((static_cast<uint32_t>(width) * 32 + 31) / 32) * 4;
      const uint32_t image_size = static_cast<uint32_t>(height) * row_bytes;
      std::vector<uint8_t> file(kBmpHeaderBytes + static_cast<std::size_t>(image_size), 0);
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = width;
      info.bmiHeader.biHeight = height;  // bottom-up rows
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      // GetDIBits returns the number of rows copied, so anything but the full height counts as
      // failure.
      if (GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), file.data() + kBmpHeaderBytes, &info,
                    DIB_RGB_COLORS) == height) {
        file[0] = 'B';
        file[1] = 'M';
        // The total file size: a 2 x 2 picture has 16 pixel bytes and gives 70. Header fields not
        // written here keep the zero fill, which for compression means BI_RGB.
        PutLe32(file, 2, kBmpHeaderBytes + image_size);
        PutLe32(file, 10, kBmpHeaderBytes);
        PutLe32(file, 14, 40);
        PutLe32(file, 18, static_cast<uint32_t>(width));
        PutLe32(file, 22, static_cast<uint32_t>(height));
        PutLe16(file, 26, 1);
        PutLe16(file, 28, 32);
        // The only place the caller's buffer is touched, so a failure leaves it as it was.
        picture = std::move(file);
        ok = true;
      }
    }
    SelectObject(memory, previous);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  return ok;
}

}  // namespace

BOOL ScreenshareMedia::MonitorEnumProc(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* sources = reinterpret_cast<Enumeration*>(data)->sources;
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  // Returning TRUE skips just this monitor; FALSE would stop the enumeration.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  DISPLAY_DEVICEW device{};
  const int index = DisplayDeviceIndex(info.szDevice, &device);
  if (index < 0) return TRUE;
  ScreenshareMediaSource source;
  source.handle = reinterpret_cast<HANDLE>(monitor);
  source.type = L"screen";
  // Uses the display-device index, not the order of the monitors, because CaptureDisplay looks the
  // device up by it. Index 1 gives "screen:1:0".
  source.id = L"screen:" + std::to_wstring(index) + L":0";
  std::wstring name;
  if (!FriendlyMonitorName(info.szDevice, name)) name = device.DeviceString;
  source.title = (info.dwFlags == MONITORINFOF_PRIMARY ? kPrimaryPrefix : L"") + name;
  source.preview = kPreviewPrefix + source.id;
  source.processName = L"screen";
  sources->push_back(std::move(source));
  return TRUE;
}

BOOL ScreenshareMedia::WindowEnumProc(HWND hwnd, LPARAM data) {
  auto* sources = reinterpret_cast<Enumeration*>(data)->sources;
  std::wstring caption;
  if (!IsShareableWindow(hwnd, &caption)) return TRUE;
  ScreenshareMediaSource source;
  source.handle = reinterpret_cast<HANDLE>(hwnd);
  // The type differs from the id's "window" prefix, and it is "window" that CapturePreview
  // compares with.
  source.type = L"desktop";
  source.id = WindowId(hwnd);
  source.title = caption;
  source.preview = kPreviewPrefix + source.id;
  source.processName = GetProcessName(hwnd);
  sources->push_back(std::move(source));
  return TRUE;
}

std::vector<ScreenshareMediaSource> ScreenshareMedia::ListSources(bool screens, bool windows) {
  std::vector<ScreenshareMediaSource> sources;
  Enumeration enumeration{&sources};
  if (screens) EnumDisplayMonitors(nullptr, nullptr, &ScreenshareMedia::MonitorEnumProc, reinterpret_cast<LPARAM>(&enumeration));
  if (windows) EnumWindows(&ScreenshareMedia::WindowEnumProc, reinterpret_cast<LPARAM>(&enumeration));
  return sources;
}

void ScreenshareMedia::EnumerateSources(CefRefPtr<CefBrowser> browser, bool screens, bool windows, int request_id) {
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(client::bridge::kEnumerateScreenshareMediaSuccess);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetBool(0, true);
  args->SetInt(1, request_id);
  // Slots 0 and 1 hold the flag and the request id, so three sources fill slots 2 to 4. With no
  // sources the message still goes out.
  std::size_t index = 2;
  for (const ScreenshareMediaSource& source : ListSources(screens, windows)) {
    CefRefPtr<CefDictionaryValue> entry = CefDictionaryValue::Create();
    entry->SetString("id", source.id);
    entry->SetString("preview", source.preview);
    entry->SetString("title", source.title);
    entry->SetString("type", source.type);
    entry->SetString("processName", source.processName);
    args->SetDictionary(index++, entry);
  }
  frame->SendProcessMessage(PID_RENDERER, message);
}

std::wstring ScreenshareMedia::GetProcessName(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == 0) return {};
  // Reading the image name needs no more than limited query rights.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  wchar_t image[kImageNameChars] = {};
  const DWORD length = GetProcessImageFileNameW(process, image, kImageNameChars);
  CloseHandle(process);
  // The path is in device form, such as \Device\HarddiskVolume3\App\tool.exe, which yields
  // "tool.exe". On failure the length is 0 and the result is empty.
  const std::wstring path(image, length);
  const std::size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool ScreenshareMedia::CapturePreview(std::string type, int id, std::vector<uint8_t>& picture) {
  if (type == "window")
    return CaptureWindow(reinterpret_cast<HWND>(static_cast<intptr_t>(id)), picture);
  return CaptureDisplay(id, picture);
}

bool ScreenshareMedia::CaptureDisplay(int index, std::vector<uint8_t>& picture) {
  // A negative index would turn into a huge DWORD in the cast below.
  if (index < 0) return false;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  if (!EnumDisplayDevicesW(nullptr, static_cast<DWORD>(index), &device, 0)) return false;
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  if (!EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) return false;
  // This context spans the whole virtual desktop, so the monitor's position selects its part. It
  // can be negative, such as x = -1920 for a monitor left of the primary one.
  HDC screen = GetDC(nullptr);
  if (!screen) return false;
  const bool ok = CopyToBmp(screen, mode.dmPosition.x, mode.dmPosition.y, static_cast<int>(mode.dmPelsWidth),
                            static_cast<int>(mode.dmPelsHeight), picture);
  ReleaseDC(nullptr, screen);
  return ok;
}

bool ScreenshareMedia::CaptureWindow(HWND hwnd, std::vector<uint8_t>& picture) {
  // A page names the handle: only what the picker lists may be captured, never this program's
  // own windows or hidden ones.
  if (!IsShareableWindow(hwnd, nullptr)) return false;
  RECT rect{};
  if (!GetWindowRect(hwnd, &rect)) return false;
  HDC window = GetWindowDC(hwnd);
  if (!window) return false;
  // A window context has its origin at the window's own corner, so copying starts at 0, 0 and the
  // screen rectangle supplies just the size: edges 100 and 900 give a width of 800.
  const bool ok = CopyToBmp(window, 0, 0, rect.right - rect.left, rect.bottom - rect.top, picture);
  ReleaseDC(hwnd, window);
  return ok;
}

}  // namespace orvik
