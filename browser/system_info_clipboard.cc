#include <windows.h>

#include <cstring>

#include "browser/system_info.h"

namespace orvik {

HANDLE SystemInfo::SetClipboardBytes(UINT format, const void* bytes, SIZE_T count) {
  // Bitmaps, metafiles, palettes and the display formats carry GDI handles, not bytes.
  for (UINT handle_format : {2u, 3u, 9u, 14u, 128u, 130u, 131u, 142u})
    if (format == handle_format) return nullptr;
  HGLOBAL block = GlobalAlloc(GHND, count);
  if (!block) return nullptr;
  void* data = GlobalLock(block);
  if (!data) {
    GlobalFree(block);
    return nullptr;
  }
  if (count) std::memcpy(data, bytes, count);
  GlobalUnlock(block);
  HANDLE handle = SetClipboardData(format, block);
  if (!handle) GlobalFree(block);
  return handle;
}

}  // namespace orvik
