#include <dlfcn.h>
#include <libloaderapi.h>
#include <wingdi.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "mf/module_resources.h"

namespace {

struct Resource {
  const BYTE* data;
  std::size_t size;
};

struct BitmapObject {
  LONG width = 0;
  LONG height = 0;
  std::vector<std::uint32_t> pixels;  // BGRx, top-down
};

struct DcObject {
  HGDIOBJ selected = nullptr;
};

struct GdiState {
  std::mutex mutex;
  std::map<std::pair<const void*, UINT>, Resource> resources;
  std::set<BitmapObject*> bitmaps;
  std::set<DcObject*> dcs;
};

GdiState& State() {
  // Destroyed when the module is unloaded: a library loaded and unloaded again leaves nothing.
  static GdiState state;
  return state;
}

const void* ModuleBase(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fbase) return nullptr;
  return info.dli_fbase;
}

std::uint32_t ReadLe32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }
std::uint16_t ReadLe16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Decodes an uncompressed 24- or 32-bit BMP file.
BitmapObject* DecodeBmp(const BYTE* data, std::size_t size) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return nullptr;
  const std::uint32_t offset = ReadLe32(data + 10);
  const std::uint32_t header = ReadLe32(data + 14);
  if (header < 40) return nullptr;
  const auto width = static_cast<std::int32_t>(ReadLe32(data + 18));
  const auto height = static_cast<std::int32_t>(ReadLe32(data + 22));
  const std::uint16_t bpp = ReadLe16(data + 28);
  const std::uint32_t compression = ReadLe32(data + 30);
  if (width <= 0 || height == 0 || (bpp != 24 && bpp != 32) || compression != BI_RGB) return nullptr;
  const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  if (offset > size || (size - offset) / stride < static_cast<std::size_t>(rows)) return nullptr;
  auto* bitmap = new BitmapObject();
  bitmap->width = width;
  bitmap->height = static_cast<LONG>(rows);
  bitmap->pixels.resize(static_cast<std::size_t>(width) * rows);
  for (std::int64_t y = 0; y < rows; ++y) {
    const std::int64_t src_row = height > 0 ? rows - 1 - y : y;  // bottom-up files store the last row first
    const BYTE* src = data + offset + src_row * stride;
    std::uint32_t* dst = bitmap->pixels.data() + y * width;
    for (std::int32_t x = 0; x < width; ++x) {
      const BYTE* px = src + x * (bpp / 8);
      dst[x] = px[0] | (px[1] << 8) | (px[2] << 16);
    }
  }
  return bitmap;
}

}  // namespace

namespace orvik::resources {

bool RegisterModuleBitmap(const void* address_in_module, UINT id, const BYTE* bmp, std::size_t size) {
  const void* base = ModuleBase(address_in_module);
  if (!base || !bmp) return false;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.resources[{base, id}] = Resource{bmp, size};
  return true;
}

bool UnregisterModuleBitmap(const void* address_in_module, UINT id) {
  const void* base = ModuleBase(address_in_module);
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return state.resources.erase({base, id}) != 0;
}

}  // namespace orvik::resources

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  const void* base = ModuleBase(name);
  if (!base) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  *module = reinterpret_cast<HMODULE>(const_cast<void*>(base));
  return TRUE;
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  const auto id = reinterpret_cast<ULONG_PTR>(name);
  if (id > 0xFFFF) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.resources.find({static_cast<const void*>(instance), static_cast<UINT>(id)});
  if (it == state.resources.end()) {
    SetLastError(1814L);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
  }
  BitmapObject* bitmap = DecodeBmp(it->second.data, it->second.size);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  state.bitmaps.insert(bitmap);
  return reinterpret_cast<HBITMAP>(bitmap);
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* bitmap = reinterpret_cast<BitmapObject*>(h);
  if (!state.bitmaps.count(bitmap)) return 0;
  if (!pv) return static_cast<int>(sizeof(BITMAP));
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP bm{};
  bm.bmWidth = bitmap->width;
  bm.bmHeight = bitmap->height;
  bm.bmWidthBytes = bitmap->width * 4;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = 32;  // a device bitmap of a 32-bit display
  std::memcpy(pv, &bm, sizeof(bm));
  return static_cast<int>(sizeof(BITMAP));
}

HDC CreateCompatibleDC(HDC) {
  auto* dc = new DcObject();
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.dcs.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* dc = reinterpret_cast<DcObject*>(hdc);
  if (!state.dcs.count(dc) || !state.bitmaps.count(reinterpret_cast<BitmapObject*>(h))) return nullptr;
  HGDIOBJ previous = dc->selected;
  dc->selected = h;
  // A fresh memory DC holds a 1x1 stock bitmap; callers only test for non-null.
  return previous ? previous : reinterpret_cast<HGDIOBJ>(dc);
}

BOOL DeleteDC(HDC hdc) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* dc = reinterpret_cast<DcObject*>(hdc);
  if (!state.dcs.erase(dc)) return FALSE;
  delete dc;
  return TRUE;
}

BOOL DeleteObject(HGDIOBJ h) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* bitmap = reinterpret_cast<BitmapObject*>(h);
  if (!state.bitmaps.erase(bitmap)) return FALSE;
  for (DcObject* dc : state.dcs)
    if (dc->selected == h) dc->selected = nullptr;
  delete bitmap;
  return TRUE;
}

int GetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bmi, UINT usage) {
  if (!bmi || usage != DIB_RGB_COLORS) return 0;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* bitmap = reinterpret_cast<BitmapObject*>(hbm);
  if (!state.bitmaps.count(bitmap)) return 0;
  BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (!bits) {
    h.biWidth = bitmap->width;
    h.biHeight = bitmap->height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(bitmap->width * 4 * bitmap->height);
    return bitmap->height;
  }
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth != bitmap->width ||
      (h.biBitCount != 32 && h.biBitCount != 24) || h.biHeight == 0)
    return 0;
  const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (rows != bitmap->height || start >= static_cast<UINT>(rows)) return 0;
  const UINT count = std::min<UINT>(lines, static_cast<UINT>(rows) - start);
  const std::size_t stride = ((static_cast<std::size_t>(bitmap->width) * h.biBitCount + 31) / 32) * 4;
  auto* out = static_cast<BYTE*>(bits);
  for (UINT i = 0; i < count; ++i) {
    const UINT dib_row = start + i;  // rows counted from the first row of the DIB's memory
    const LONG top_row = h.biHeight > 0 ? rows - 1 - static_cast<LONG>(dib_row) : static_cast<LONG>(dib_row);
    const std::uint32_t* src = bitmap->pixels.data() + static_cast<std::size_t>(top_row) * bitmap->width;
    BYTE* dst = out + static_cast<std::size_t>(i) * stride;
    for (LONG x = 0; x < bitmap->width; ++x) {
      const std::uint32_t p = src[x];
      if (h.biBitCount == 32) {
        dst[x * 4 + 0] = static_cast<BYTE>(p);
        dst[x * 4 + 1] = static_cast<BYTE>(p >> 8);
        dst[x * 4 + 2] = static_cast<BYTE>(p >> 16);
        dst[x * 4 + 3] = 0;
      } else {
        dst[x * 3 + 0] = static_cast<BYTE>(p);
        dst[x * 3 + 1] = static_cast<BYTE>(p >> 8);
        dst[x * 3 + 2] = static_cast<BYTE>(p >> 16);
      }
    }
  }
  return static_cast<int>(count);
}
