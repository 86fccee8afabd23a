#include "win/handle_object.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "handle_internal.h"

namespace winstub {
namespace {

// Local handle values run from kFirstValue to kLastValue in steps of 4 and then wrap; a value is
// reused only after the counter went once round the range. Values at or above kLastValue belong
// to handles duplicated in from other processes (see duplicate_registry.cc).
constexpr std::uintptr_t kFirstValue = 0x100;
constexpr std::uintptr_t kLastValue = 0x3ffffffc;
static_assert(kLastValue < (std::uintptr_t{1} << 46), "local values stay below duplicated ones");

struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> objects;
  std::uintptr_t next = kFirstValue;
  // Local values that DuplicateHandle made for this process.
  std::unordered_set<std::uintptr_t> duplicated;
  // Serialises the resolution of duplicated values so that one value is adopted once.
  std::mutex resolve_mutex;
};

Table& GetTable() {
  static Table* table = new Table;  // never destroyed: handles may be closed from static dtors
  return *table;
}

std::uintptr_t ValueOf(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HANDLE RegisterHandleObject(std::shared_ptr<HandleObject> object) {
  if (!object) return nullptr;
  Table& table = GetTable();
  std::lock_guard lock(table.mutex);
  for (;;) {
    std::uintptr_t value = table.next;
    table.next = value >= kLastValue ? kFirstValue : value + 4;
    if (table.objects.emplace(value, object).second) return reinterpret_cast<HANDLE>(value);
  }
}

HANDLE RegisterDuplicatedHandleObject(std::shared_ptr<HandleObject> object) {
  HANDLE handle = RegisterHandleObject(std::move(object));
  if (handle) {
    Table& table = GetTable();
    std::lock_guard lock(table.mutex);
    table.duplicated.insert(ValueOf(handle));
  }
  return handle;
}

bool RegisterHandleObjectAt(HANDLE handle, std::shared_ptr<HandleObject> object) {
  Table& table = GetTable();
  std::lock_guard lock(table.mutex);
  return table.objects.emplace(ValueOf(handle), std::move(object)).second;
}

std::shared_ptr<HandleObject> LookupHandleObject(HANDLE handle) {
  Table& table = GetTable();
  {
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(ValueOf(handle));
    if (it != table.objects.end()) return it->second;
  }
  if (!IsDuplicatedHandleValue(handle)) return nullptr;
  std::lock_guard resolve(table.resolve_mutex);
  {
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(ValueOf(handle));
    if (it != table.objects.end()) return it->second;
  }
  std::shared_ptr<HandleObject> object = ResolveDuplicatedHandle(handle);
  if (!object) return nullptr;
  std::lock_guard lock(table.mutex);
  auto [it, inserted] = table.objects.emplace(ValueOf(handle), object);
  return it->second;
}

std::shared_ptr<HandleObject> PeekHandleObject(HANDLE handle) {
  Table& table = GetTable();
  {
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(ValueOf(handle));
    if (it != table.objects.end()) return it->second;
  }
  if (!IsDuplicatedHandleValue(handle)) return nullptr;
  return PeekDuplicatedHandle(handle);
}

bool IsHandleDuplicatedIntoThisProcess(HANDLE handle) {
  {
    Table& table = GetTable();
    std::lock_guard lock(table.mutex);
    if (table.duplicated.count(ValueOf(handle))) return true;
    if (!IsDuplicatedHandleValue(handle)) return false;
    if (table.objects.count(ValueOf(handle))) return true;
  }
  return PeekDuplicatedHandle(handle) != nullptr;
}

bool CloseHandleObject(HANDLE handle) {
  std::shared_ptr<HandleObject> object;
  Table& table = GetTable();
  {
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(ValueOf(handle));
    if (it != table.objects.end()) {
      object = std::move(it->second);
      table.objects.erase(it);
    }
    table.duplicated.erase(ValueOf(handle));
  }
  if (!object && IsDuplicatedHandleValue(handle)) {
    // Closing a duplicated value that was never used here still drops its reference.
    std::lock_guard resolve(table.resolve_mutex);
    {
      std::lock_guard lock(table.mutex);
      auto it = table.objects.find(ValueOf(handle));
      if (it != table.objects.end()) {
        object = std::move(it->second);
        table.objects.erase(it);
      }
    }
    if (!object) object = ResolveDuplicatedHandle(handle);
  }
  // The object is released outside the table's lock: its destructor may close other handles.
  return object != nullptr;
}

void SetNextHandleValueForTesting(std::uintptr_t value) {
  Table& table = GetTable();
  std::lock_guard lock(table.mutex);
  if (value >= kFirstValue && value <= kLastValue && value % 4 == kFirstValue % 4) table.next = value;
}

std::size_t HandleCountForTesting() {
  Table& table = GetTable();
  std::lock_guard lock(table.mutex);
  return table.objects.size();
}

}  // namespace winstub
