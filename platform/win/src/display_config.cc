// Monitors as the display stack sees them: their enumeration, the current settings of the display
// device that shows each, and the display configuration's paths and names.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "../testing/display_devices_testing.h"
#include "screen_internal.h"
#include "win/display_devices.h"
#include "win/error.h"
#include "win/screen_capture.h"

namespace orvik_win_internal {
namespace {

struct NameState {
  std::mutex mutex;
  // No value means that no monitor reports a name; otherwise the position in the list is the
  // monitor's index.
  std::optional<std::vector<std::wstring>> names;
};
NameState& N() {
  static auto* state = new NameState;
  return *state;
}

// The adapter of every path: one LUID for the whole virtual screen.
constexpr LUID kAdapter{0x1234, 0};

void CopyText(const std::wstring& text, WCHAR* out, std::size_t capacity) {
  // The capacity must be at least 1, since one place is kept for the terminator. Longer text is
  // cut, and the unused rest of the buffer stays zero.
  const std::size_t count = std::min(text.size(), capacity - 1);
  std::fill(out, out + capacity, L'\0');
  std::copy_n(text.begin(), count, out);
}

// The friendly name of monitor `index`, when its monitor reported one.
std::optional<std::wstring> FriendlyName(std::size_t index) {
  std::lock_guard<std::mutex> lock(N().mutex);
  // A list shorter than the number of monitors leaves the later ones without a name.
  if (!N().names || index >= N().names->size()) return std::nullopt;
  return (*N().names)[index];
}

}  // namespace

// Names count from 1, so index 0 is "\\.\DISPLAY1". EnumDisplaySettingsW finds its monitor by
// comparing with this exact text, so callers must pass the name as it is produced here.
std::wstring MonitorDeviceName(std::size_t index) { return L"\\\\.\\DISPLAY" + std::to_wstring(index + 1); }

}  // namespace orvik_win_internal

using namespace orvik_win_internal;

BOOL EnumDisplayMonitors(HDC, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (!proc) return FALSE;
  const auto monitors = CurrentMonitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RECT r = monitors[i].rect;
    // IntersectRect overwrites the rectangle with the overlap, so the callback gets the clipped
    // part. Monitors that do not touch the clip are skipped.
    if (clip && !IntersectRect(&r, &r, clip)) continue;
    // The handle is the index plus one, because index 0 would give a null handle. The callback
    // ends the enumeration by returning FALSE.
    if (!proc(reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(i + 1)), nullptr, &r, data)) break;
  }
  return TRUE;
}

BOOL EnumDisplaySettingsW(LPCWSTR device, DWORD mode, DEVMODEW* out) {
  if (!device || !out || mode != ENUM_CURRENT_SETTINGS) return FALSE;
  const auto monitors = CurrentMonitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (MonitorDeviceName(i) != device) continue;
    // The caller sets dmSize, so it is kept across the clearing of the structure.
    const WORD size = out->dmSize;
    std::memset(out, 0, sizeof *out);
    out->dmSize = size;
    CopyText(device, out->dmDeviceName, 32);
    out->dmFields = DM_POSITION | DM_PELSWIDTH | DM_PELSHEIGHT;
    // Position and size come from the rectangle on the virtual screen: one from 1920 to 4480
    // across gives x 1920 and width 2560.
    out->dmPosition = POINT{monitors[i].rect.left, monitors[i].rect.top};
    out->dmPelsWidth = static_cast<DWORD>(monitors[i].rect.right - monitors[i].rect.left);
    out->dmPelsHeight = static_cast<DWORD>(monitors[i].rect.bottom - monitors[i].rect.top);
    out->dmBitsPerPel = 32;
    out->dmDisplayFrequency = 60;
    return TRUE;
  }
  return FALSE;
}

// Each monitor is one path with two modes, source and target, so three monitors need 3 paths and 6
// modes. QueryDisplayConfig checks the caller's arrays against the same numbers.
LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* paths, UINT32* modes) {
  if (flags != QDC_ONLY_ACTIVE_PATHS || !paths || !modes) return ERROR_INVALID_PARAMETER;
  const auto count = static_cast<UINT32>(CurrentMonitors().size());
  *paths = count;
  *modes = count * 2;
  return ERROR_SUCCESS;
}

LONG QueryDisplayConfig(UINT32 flags, UINT32* path_count, DISPLAYCONFIG_PATH_INFO* paths, UINT32* mode_count,
                        DISPLAYCONFIG_MODE_INFO* modes, void* topology) {
  if (flags != QDC_ONLY_ACTIVE_PATHS || !path_count || !paths || !mode_count || !modes || topology)
    return ERROR_INVALID_PARAMETER;
  const auto count = static_cast<UINT32>(CurrentMonitors().size());
  // The monitors are counted again, as their number may have changed since the caller asked for
  // the sizes. On this error the arrays and counts are left as they were, and the caller can ask
  // for the sizes again.
  if (*path_count < count || *mode_count < count * 2) return ERROR_INSUFFICIENT_BUFFER;
  for (UINT32 i = 0; i < count; ++i) {
    paths[i] = DISPLAYCONFIG_PATH_INFO{};
    paths[i].sourceInfo.adapterId = kAdapter;
    paths[i].sourceInfo.id = i;
    // Path i owns modes 2i and 2i + 1, so path 1 refers to modes 2 and 3. These indices must match
    // the places written at the end of the loop body.
    paths[i].sourceInfo.modeInfoIdx = 2 * i;
    paths[i].targetInfo.adapterId = kAdapter;
    paths[i].targetInfo.id = i;
    paths[i].targetInfo.modeInfoIdx = 2 * i + 1;
    paths[i].targetInfo.targetAvailable = TRUE;
    paths[i].flags = 1;  // DISPLAYCONFIG_PATH_ACTIVE
    modes[2 * i] = DISPLAYCONFIG_MODE_INFO{1, i, kAdapter, {}};      // source
    modes[2 * i + 1] = DISPLAYCONFIG_MODE_INFO{2, i, kAdapter, {}};  // target
  }
  *path_count = count;
  *mode_count = count * 2;
  return ERROR_SUCCESS;
}

// The header is the start of a larger structure: its type selects which one, and its size must
// cover all of it. The adapter and id are those that QueryDisplayConfig handed out, the id being
// the monitor's index.
LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request) {
  if (!request) return ERROR_INVALID_PARAMETER;
  const std::size_t count = CurrentMonitors().size();
  if (request->adapterId.LowPart != kAdapter.LowPart || request->adapterId.HighPart != kAdapter.HighPart ||
      request->id >= count)
    return ERROR_INVALID_PARAMETER;
  switch (request->type) {
    case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME: {
      // The size is checked before the cast, because the name is written behind the header into
      // the caller's memory.
      if (request->size < sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME)) return ERROR_INVALID_PARAMETER;
      auto* source = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*>(request);
      CopyText(MonitorDeviceName(request->id), source->viewGdiDeviceName, CCHDEVICENAME);
      return ERROR_SUCCESS;
    }
    case DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME: {
      if (request->size < sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME)) return ERROR_INVALID_PARAMETER;
      std::optional<std::wstring> name = FriendlyName(request->id);
      // A monitor without a reported name makes the request fail, and the caller's structure stays
      // unchanged.
      if (!name) return ERROR_GEN_FAILURE;
      auto* target = reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME*>(request);
      target->flags = 1;  // friendlyNameFromEdid
      CopyText(*name, target->monitorFriendlyDeviceName, 64);
      CopyText(L"\\\\?\\DISPLAY#ORV" + std::to_wstring(request->id), target->monitorDevicePath, 128);
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

namespace winstub::testing {

// Passing no value takes the names away from all monitors, and target name requests then fail.
void SetMonitorNames(std::optional<std::vector<std::wstring>> names) {
  std::lock_guard<std::mutex> lock(N().mutex);
  N().names = std::move(names);
}

}  // namespace winstub::testing
