/*
 * Passes byte messages between processes through named shared memory: a header, an array of slot
 * descriptors and the slot data, plus a named event. Write cuts a message into slots, marks the
 * first and last, advances the write index and signals the event; Read waits for it and gathers
 * the slots from the start the header names. The header holds the start of the latest message
 * only. Both sides index with their own checked copy of the geometry, since the shared fields can
 * change at any time.
 */
#include "browser/singleton_ring.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace client {
namespace {

constexpr wchar_t kSharedAreaName[] = L"OrvikSingletonSharedArea";
constexpr wchar_t kDescriptorsName[] = L"OrvikSingletonRingDescriptors";
constexpr wchar_t kRingName[] = L"OrvikSingletonRing";
constexpr wchar_t kEventName[] = L"OrvikSingletonEvent";

// Every process of the user can write the shared bytes at any time: read each field once.
template <typename T>
T LoadShared(T& field) {
  // Pairs with the release store below: a reader that sees a stored value also sees the bytes its
  // writer copied before that store.
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
void StoreShared(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

}  // namespace

SingletonRing::~SingletonRing() { Close(); }

bool SingletonRing::ValidGeometry(std::int64_t slot_count, std::int64_t slot_size) {
  // The single bounds come before the product, so the multiplication only sees factors within the
  // limits.
  return slot_count >= 1 && slot_count <= kMaxSlotCount && slot_size >= 1 &&
         slot_size <= kMaxSlotSize && slot_count * slot_size <= kMaxDataSize;
}

bool SingletonRing::MapSection(Mapping& mapping, std::size_t size, bool create,
                               const wchar_t* name) {
  // INVALID_HANDLE_VALUE backs the section with the page file. When the name exists already,
  // Windows returns that section in its old size, and mapping a larger view of it fails.
  HANDLE handle = create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              static_cast<DWORD>(size), name)
                         : OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
  if (!handle) return false;
  void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (!view) {
    CloseHandle(handle);
    return false;
  }
  // Filled in only after both steps worked, so a failed call leaves the mapping as it was.
  mapping.handle = handle;
  mapping.view = view;
  mapping.size = size;
  return true;
}

void SingletonRing::Unmap(Mapping& mapping) {
  if (mapping.view) UnmapViewOfFile(mapping.view);
  if (mapping.handle) CloseHandle(mapping.handle);
  // Clearing the record makes a second Unmap or Close harmless.
  mapping = Mapping();
}

void SingletonRing::Close() {
  Unmap(data_mapping_);
  Unmap(descriptors_mapping_);
  Unmap(header_mapping_);
  if (event_) CloseHandle(event_);
  event_ = nullptr;
  // This points into the header view unmapped above; null also tells Write and Read that the ring
  // is closed.
  header_ = nullptr;
  slot_count_ = 0;
  slot_size_ = 0;
}

bool SingletonRing::OpenOrCreate(int slot_count, int slot_size) {
  return Open() || Create(slot_count, slot_size);
}

bool SingletonRing::Open() {
  Close();
  if (!MapSection(header_mapping_, sizeof(SingletonRingHeader), false, kSharedAreaName)) {
    return false;
  }
  auto* header = static_cast<SingletonRingHeader*>(header_mapping_.view);
  // The header is mapped first because its geometry sets the size of the other two sections. These
  // local copies are what gets checked, mapped and kept, so a later change in shared memory cannot
  // move an index beyond the views.
  const std::int32_t count = LoadShared(header->slotCount);
  const std::int32_t size = LoadShared(header->slotSize);
  if (!ValidGeometry(count, size) ||
      !MapSection(descriptors_mapping_, static_cast<std::size_t>(count) * sizeof(SingletonSlotDescriptor),
                  false, kDescriptorsName) ||
      !MapSection(data_mapping_, static_cast<std::size_t>(count) * static_cast<std::size_t>(size),
                  false, kRingName)) {
    Close();
    return false;
  }
  event_ = OpenEventW(EVENT_ALL_ACCESS, FALSE, kEventName);
  if (!event_) {
    Close();
    return false;
  }
  header_ = header;
  slot_count_ = count;
  slot_size_ = size;
  return true;
}

bool SingletonRing::Create(int slot_count, int slot_size) {
  Close();
  if (!ValidGeometry(slot_count, slot_size)) return false;
  if (!MapSection(header_mapping_, sizeof(SingletonRingHeader), true, kSharedAreaName)) {
    return false;
  }
  auto* header = static_cast<SingletonRingHeader*>(header_mapping_.view);
  if (!MapSection(descriptors_mapping_,
                  static_cast<std::size_t>(slot_count) * sizeof(SingletonSlotDescriptor), true,
                  kDescriptorsName)) {
    Close();
    return false;
  }
  StoreShared(header->lastMessageSlot, 0);
  StoreShared(header->nextWriteSlot, 0);
  if (!MapSection(data_mapping_,
                  static_cast<std::size_t>(slot_count) * static_cast<std::size_t>(slot_size), true,
                  kRingName)) {
    Close();
    return false;
  }
  // Manual reset and initially unsignalled: the signal stays until Read clears it, so a message
  // written before anyone waits is still noticed.
  event_ = CreateEventW(nullptr, TRUE, FALSE, kEventName);
  if (!event_) {
    Close();
    return false;
  }
  // The geometry goes in last. A fresh section is zero-filled, so until both values are stored
  // ValidGeometry fails in another process's Open.
  StoreShared(header->slotCount, static_cast<std::int32_t>(slot_count));
  StoreShared(header->slotSize, static_cast<std::int32_t>(slot_size));
  header_ = header;
  slot_count_ = slot_count;
  slot_size_ = slot_size;
  return true;
}

SingletonSlotDescriptor* SingletonRing::descriptor(int slot) const {
  return static_cast<SingletonSlotDescriptor*>(descriptors_mapping_.view) + slot;
}

std::uint8_t* SingletonRing::slot_data(int slot) const {
  return static_cast<std::uint8_t*>(data_mapping_.view) +
         static_cast<std::size_t>(slot) * static_cast<std::size_t>(slot_size_);
}

int SingletonRing::Write(const void* data, int size) {
  if (!header_ || size < 0) return -1;
  // A message longer than the ring would overwrite its own beginning.
  if (static_cast<std::int64_t>(size) > static_cast<std::int64_t>(slot_count_) * slot_size_) {
    return -1;
  }
  int slot = LoadShared(header_->nextWriteSlot);
  // The index comes from shared memory; one outside the ring falls back to slot 0.
  if (slot < 0 || slot >= slot_count_) slot = 0;
  StoreShared(header_->lastMessageSlot, static_cast<std::int32_t>(slot));
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  int written = 0;
  int remaining = size;
  for (;;) {
    // With 5 slots of 5120 bytes, 12000 bytes starting at slot 3 put 5120 into slot 3, 5120 into
    // slot 4 and 1760 into slot 0; the next write starts at slot 1.
    const int chunk = std::min(remaining, slot_size_);
    if (chunk > 0) std::memcpy(slot_data(slot), bytes + written, static_cast<std::size_t>(chunk));
    SingletonSlotDescriptor* d = descriptor(slot);
    // A plain store, not an OR, wipes a kSlotLast left by an earlier message, which would end the
    // new one too early.
    StoreShared(d->flags, written == 0 ? kSlotFirst : 0u);
    StoreShared(d->length, static_cast<std::int32_t>(chunk));
    written += chunk;
    remaining -= chunk;
    if (remaining == 0) break;
    slot = (slot + 1) % slot_count_;
  }
  SingletonSlotDescriptor* last = descriptor(slot);
  // The OR keeps kSlotFirst when the message fits one slot and that slot is both first and last.
  StoreShared(last->flags, LoadShared(last->flags) | kSlotLast);
  // An empty message marks its slot but neither advances the index nor wakes a reader, and the
  // result is 0.
  if (written > 0) {
    StoreShared(header_->nextWriteSlot, static_cast<std::int32_t>((slot + 1) % slot_count_));
    SetEvent(event_);
  }
  return written;
}

// Returns the bytes copied, 0 for a timeout or an unusable message, and -1 when the ring is closed
// or the wait fails, which also closes it.
int SingletonRing::Read(void* buffer, int capacity, DWORD timeout_ms) {
  if (!header_) return -1;
  const DWORD wait = WaitForSingleObject(event_, timeout_ms);
  if (wait == WAIT_TIMEOUT) return 0;
  if (wait != WAIT_OBJECT_0) {
    Close();
    return -1;
  }
  // Reset before the copy: a message written meanwhile sets the event again and wakes the next
  // Read, whereas a reset afterwards would swallow that signal.
  ResetEvent(event_);
  int slot = LoadShared(header_->lastMessageSlot);
  if (slot < 0 || slot >= slot_count_) return 0;
  if (!(LoadShared(descriptor(slot)->flags) & kSlotFirst)) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  int received = 0;
  int capacity_left = capacity;
  for (int visited = 0;; ++visited) {
    // A message that never ends within the ring is not one this side wrote.
    if (visited == slot_count_) return 0;
    const int chunk = std::min(capacity_left, slot_size_);
    // A buffer smaller than the message ends the copy here, and the part that fitted is returned.
    if (chunk <= 0) break;
    const SingletonSlotDescriptor d{LoadShared(descriptor(slot)->flags),
                                    LoadShared(descriptor(slot)->length)};
    // Works on the local copy, so the checked length is the one used: a negative one becomes 0,
    // and one beyond the slot or the remaining buffer is cut to the chunk.
    const int length = std::clamp(d.length, 0, chunk);
    std::memcpy(out + received, slot_data(slot), static_cast<std::size_t>(length));
    received += length;
    capacity_left -= chunk;
    if (d.flags & kSlotLast) break;
    slot = (slot + 1) % slot_count_;
  }
  return received;
}

}  // namespace client
