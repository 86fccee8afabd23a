/*
 * Serves bitmap resources from BMP files held in memory, keyed by module and numeric id.
 * Registration turns an address inside a module into the module's load base, and
 * GetModuleHandleExW returns that same base as the handle, so LoadBitmapW can use its instance
 * argument directly as the key. Each load decodes the file anew into top-down 32-bit pixels and
 * creates a GDI bitmap from them. One table behind one mutex holds the registrations, and a module
 * has to register a bitmap before loading it.
 */
#include <dlfcn.h>
#include <libloaderapi.h>
#include <wingdi.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "mf/module_resources.h"
#include "win/internal/gdi_bitmap.h"

namespace {

// Points at the registrant's bytes without owning them, so they have to stay valid until the entry
// is removed or replaced.
struct Resource {
  const BYTE* data;
  std::size_t size;
};

struct BitmapObject {
  LONG width = 0;
  LONG height = 0;
  std::vector<std::uint32_t> pixels;  // BGRx, top-down
};

struct GdiState {
  std::mutex mutex;
  std::map<std::pair<const void*, UINT>, Resource> resources;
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
  // 54 bytes are the 14-byte file header plus a 40-byte info header, which keeps the fixed-offset
  // reads below in range.
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return nullptr;
  const std::uint32_t offset = ReadLe32(data + 10);
  const std::uint32_t header = ReadLe32(data + 14);
  if (header < 40) return nullptr;
  const auto width = static_cast<std::int32_t>(ReadLe32(data + 18));
  const auto height = static_cast<std::int32_t>(ReadLe32(data + 22));
  const std::uint16_t bpp = ReadLe16(data + 28);
  const std::uint32_t compression = ReadLe32(data + 30);
  if (width <= 0 || height == 0 || (bpp != 24 && bpp != 32) || compression != BI_RGB) return nullptr;
  // A negative height marks a top-down file. Widening before the negation keeps the smallest
  // 32-bit value from overflowing.
  const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  // Rows are padded to 4 bytes: 3 pixels of 24 bits make 72 bits, (72 + 31) / 32 = 3 words, so 12
  // bytes.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  // Checking offset first keeps size - offset from wrapping, and dividing by stride avoids a
  // product that could overflow.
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
      // File bytes 0x10, 0x20, 0x30 become 0x00302010; the fourth byte of a 32-bit pixel is
      // ignored.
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
  // A null base matches nothing, because registration refuses it, so the result is then false.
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
  // Values up to 0xFFFF are integer ids carried in the pointer; anything larger is a string name,
  // which is not looked up.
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
  // Decoding with the mutex held keeps UnregisterModuleBitmap from returning while the registered
  // bytes are still being read.
  std::unique_ptr<BitmapObject> bitmap(DecodeBmp(it->second.data, it->second.size));
  if (!bitmap) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return orvik::win::internal::CreateBitmapFromPixels(bitmap->width, bitmap->height, bitmap->pixels.data());
}
