// A ring of fixed-size message slots in named shared memory, with a named event, through which a
// later instance of the browser process hands its command line to the running one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

namespace client {

// The ring header, the whole of the "OrvikSingletonSharedArea" section (little-endian).
struct SingletonRingHeader {
  std::int32_t slotCount;
  std::int32_t slotSize;
  std::int32_t lastMessageSlot;
  std::int32_t nextWriteSlot;
};
static_assert(sizeof(SingletonRingHeader) == 16);

// One descriptor per slot, back to back in "OrvikSingletonRingDescriptors".
struct SingletonSlotDescriptor {
  std::uint32_t flags;  // kSlotFirst, kSlotLast
  std::int32_t length;  // bytes of message data in the slot
};
static_assert(sizeof(SingletonSlotDescriptor) == 8);

class SingletonRing {
 public:
  static constexpr std::uint32_t kSlotFirst = 1;
  static constexpr std::uint32_t kSlotLast = 2;
  // Limits of a ring made or opened here; a header outside them is not trusted.
  static constexpr std::int32_t kMaxSlotCount = 64;
  static constexpr std::int32_t kMaxSlotSize = 64 * 1024;
  static constexpr std::int64_t kMaxDataSize = 1024 * 1024;

  SingletonRing() = default;
  ~SingletonRing();
  SingletonRing(const SingletonRing&) = delete;
  SingletonRing& operator=(const SingletonRing&) = delete;

  bool OpenOrCreate(int slot_count, int slot_size);
  // Opens an existing ring, taking its geometry from the header.
  bool Open();
  bool Create(int slot_count, int slot_size);
  // Writes one message from `nextWriteSlot` on; the number of bytes written, or -1 (no ring, or
  // a message that does not fit into the whole ring).
  int Write(const void* data, int size);
  // Waits up to `timeout_ms` for a message and copies the most recent one: the bytes received,
  // 0 on time-out or for a message that is not well formed, -1 when there is no ring or the wait
  // failed (the ring is then closed).
  int Read(void* buffer, int capacity, DWORD timeout_ms);
  void Close();

  bool IsOpen() const { return header_ != nullptr; }
  int slot_count() const { return slot_count_; }
  int slot_size() const { return slot_size_; }

 private:
  struct Mapping {
    HANDLE handle = nullptr;
    void* view = nullptr;
    std::size_t size = 0;
  };
  static bool MapSection(Mapping& mapping, std::size_t size, bool create, const wchar_t* name);
  static void Unmap(Mapping& mapping);
  static bool ValidGeometry(std::int64_t slot_count, std::int64_t slot_size);
  SingletonSlotDescriptor* descriptor(int slot) const;
  std::uint8_t* slot_data(int slot) const;

  Mapping header_mapping_;
  Mapping descriptors_mapping_;
  Mapping data_mapping_;
  HANDLE event_ = nullptr;
  SingletonRingHeader* header_ = nullptr;
  // The geometry as validated when the ring was made or opened; the header's copy may be
  // changed by any process of the user and is not read again.
  int slot_count_ = 0;
  int slot_size_ = 0;
};

}  // namespace client
