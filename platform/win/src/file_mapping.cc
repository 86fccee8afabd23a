// Memory sections: the data follows the object's header page in the same shared-memory file.

#include "win/file_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>

#include "handle_internal.h"
#include "win/error.h"

namespace winstub::kernel_detail {
namespace {

constexpr std::uint64_t kAllocationGranularity = 64 * 1024;

// The length is kept for munmap, which needs it, and the protection for VirtualQuery to report.
struct View {
  std::shared_ptr<SharedObject> section;  // a view keeps its section alive
  std::size_t length;
  DWORD protect;
};

// Ordered by base address, so that VirtualQuery can find the view around an address that is not
// itself a base.
struct Views {
  std::mutex mutex;
  std::map<const void*, View> by_address;
};
Views& GetViews() {
  // Never deleted, so that views can still be unmapped by destructors that run at exit.
  static Views* views = new Views;
  return *views;
}

bool ProtectionAllowsWrite(DWORD protect) {
  // The low byte holds the page protection; section flags above it, such as SEC_COMMIT, are masked
  // off. PAGE_WRITECOPY does not count as writable, because its writes never reach the shared
  // data.
  DWORD base = protect & 0xff;
  return base == PAGE_READWRITE || base == PAGE_EXECUTE_READWRITE;
}

bool ValidProtection(DWORD protect) {
  switch (protect & 0xff) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t LiveViewCount() {
  Views& views = GetViews();
  std::lock_guard lock(views.mutex);
  return views.by_address.size();
}

}  // namespace winstub::kernel_detail

using namespace winstub;
using namespace winstub::kernel_detail;

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName) {
  if (hFile != INVALID_HANDLE_VALUE) {
    // Only pagefile-backed sections are needed.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The two halves make one 64-bit size: high 1 and low 0 is 4 GiB. Without a file to take a size
  // from, zero is an error.
  std::uint64_t size = (static_cast<std::uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (size == 0 || !ValidProtection(flProtect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CreateOptions options{ObjectKind::kSection};
  options.data_size = size;
  options.protect = flProtect;
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto object = CreateSharedObject(lpName, options, &existed, &error);
  if (!object) {
    SetLastError(error);
    return nullptr;
  }
  // An existing section keeps the protection it was made with.
  DWORD access = ProtectionAllowsWrite(object->header()->protect) ? FILE_MAP_ALL_ACCESS
                                                  : (FILE_MAP_READ | FILE_MAP_COPY);
  HANDLE handle = RegisterHandleObject(std::make_shared<KernelHandle>(std::move(object), access));
  // Set last, so that nothing done while registering the handle replaces it. A caller tells a
  // found section from a new one only by this code, as both give a handle.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  DWORD error = ERROR_SUCCESS;
  auto object = OpenSharedObject(lpName, ObjectKind::kSection, &error);
  if (!object) {
    SetLastError(error);
    return nullptr;
  }
  if ((dwDesiredAccess & FILE_MAP_WRITE) && !ProtectionAllowsWrite(object->header()->protect)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE handle =
      RegisterHandleObject(std::make_shared<KernelHandle>(std::move(object), dwDesiredAccess));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

namespace {

// Does the work for MapViewOfFile and MapSectionOfHandle. `kernel` may be null, when the handle
// was unknown or of another type, and is then reported as an invalid handle.
LPVOID MapKernelSection(const std::shared_ptr<KernelHandle>& kernel, DWORD dwDesiredAccess,
                        DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  if (!kernel || kernel->object()->kind() != ObjectKind::kSection) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::shared_ptr<SharedObject>& section = kernel->object();
  bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  // Write wins over copy, since FILE_MAP_ALL_ACCESS contains the copy bit as well and must give a
  // shared view.
  bool copy = (dwDesiredAccess & FILE_MAP_COPY) != 0 && !write;
  bool read = (dwDesiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY)) != 0;
  DWORD needed = write ? FILE_MAP_WRITE : copy ? FILE_MAP_COPY : FILE_MAP_READ;
  if (!read || (kernel->access() & needed) != needed ||
      (write && !ProtectionAllowsWrite(section->header()->protect))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::uint64_t size = section->header()->data_size;
  std::uint64_t offset = (static_cast<std::uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  // An offset of 65536 passes and 4096 does not. The header size is added to it for mmap, so that
  // size must be a multiple of the page size too.
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Compared by subtraction because offset plus length could overflow. With size 100000 and offset
  // 65536, at most 34464 bytes can be mapped. An offset equal to the size is refused, so the
  // length below is never zero.
  if (offset >= size || dwNumberOfBytesToMap > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::size_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : static_cast<std::size_t>(size - offset);
  int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  // A copy view is private: its writes stay in this process and do not change the section.
  void* address = mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, section->fd(),
                       static_cast<off_t>(kHeaderSize + offset));
  if (address == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Views& views = GetViews();
  std::lock_guard lock(views.mutex);
  views.by_address[address] =
      View{section, length,
           static_cast<DWORD>(write ? PAGE_READWRITE : copy ? PAGE_WRITECOPY : PAGE_READONLY)};
  SetLastError(ERROR_SUCCESS);
  return address;
}

}  // namespace

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  return MapKernelSection(std::dynamic_pointer_cast<KernelHandle>(LookupHandleObject(hFileMappingObject)),
                          dwDesiredAccess, dwFileOffsetHigh, dwFileOffsetLow, dwNumberOfBytesToMap);
}

void* winstub::MapSectionOfHandle(HANDLE handle, DWORD access, std::size_t* size) {
  auto kernel = std::dynamic_pointer_cast<KernelHandle>(PeekHandleObject(handle));
  void* view = MapKernelSection(kernel, access, 0, 0, 0);
  // A view exists only if `kernel` passed the null check in MapKernelSection, so it can be
  // dereferenced here.
  if (view && size) *size = static_cast<std::size_t>(kernel->object()->header()->data_size);
  return view;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  View view;
  {
    Views& views = GetViews();
    std::lock_guard lock(views.mutex);
    // Only the exact base address of a view is accepted, not a pointer into it.
    auto it = views.by_address.find(lpBaseAddress);
    if (it == views.by_address.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    // Erased before munmap: once the range is free, another thread's mmap may get the same
    // address, and erasing later would drop that new view's entry. The moved-out copy keeps the
    // section alive until the function returns.
    views.by_address.erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), view.length);
  return TRUE;
}

SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
  if (!lpBuffer || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto address = reinterpret_cast<std::uintptr_t>(lpAddress);
  Views& views = GetViews();
  std::lock_guard lock(views.mutex);
  // Finds the first view above the address; the one before it is the only candidate. With views at
  // 0x10000 and 0x30000, address 0x10800 finds the second and steps back to the first.
  auto it = views.by_address.upper_bound(lpAddress);
  if (it != views.by_address.begin()) {
    --it;
    auto base = reinterpret_cast<std::uintptr_t>(it->first);
    // A mapping covers whole pages: with pages of 4096 bytes, a length of 5000 reaches to 8192.
    std::uintptr_t end = base + (it->second.length + page - 1) / page * page;
    if (address >= base && address < end) {
      std::uintptr_t start = address / page * page;
      *lpBuffer = MEMORY_BASIC_INFORMATION{};
      lpBuffer->BaseAddress = reinterpret_cast<PVOID>(start);
      lpBuffer->AllocationBase = reinterpret_cast<PVOID>(base);
      lpBuffer->AllocationProtect = it->second.protect;
      // Counted from the queried page, not from the base: in that 8192-byte view, an address 4100
      // bytes in gives 4096.
      lpBuffer->RegionSize = end - start;
      lpBuffer->State = MEM_COMMIT;
      lpBuffer->Protect = it->second.protect;
      lpBuffer->Type = MEM_MAPPED;
      return sizeof(MEMORY_BASIC_INFORMATION);
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}
