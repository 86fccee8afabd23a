// The single-instance ring as a later instance (or any process of the user) may leave it: the
// input is written over the shared header, slot descriptors and slots; the running instance's
// read, a fresh open of the ring and the decoding of what they return must stay inside it.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "browser/single_instance.h"
#include "browser/singleton_ring.h"
#include "win/testing/kernel_testing.h"

namespace {

constexpr int kSlots = client::SingleInstance::kSlotCount;
constexpr int kSlotSize = client::SingleInstance::kSlotSize;

struct Shared {
  client::SingletonRing ring;
  std::uint8_t* header = nullptr;
  std::uint8_t* descriptors = nullptr;
  std::uint8_t* slots = nullptr;
  HANDLE event = nullptr;
};

std::uint8_t* Map(const wchar_t* name) {
  HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!section) std::abort();
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) std::abort();
  return view;
}

Shared& Ring() {
  static Shared* shared = [] {
    winstub::testing::UseFreshObjectNamespace();
    auto* s = new Shared;
    if (!s->ring.Create(kSlots, kSlotSize)) std::abort();
    s->header = Map(L"OrvikSingletonSharedArea");
    s->descriptors = Map(L"OrvikSingletonRingDescriptors");
    s->slots = Map(L"OrvikSingletonRing");
    s->event = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"OrvikSingletonEvent");
    if (!s->event) std::abort();
    return s;
  }();
  return *shared;
}

void Decode(const std::vector<std::uint8_t>& buffer, int received) {
  if (received < 0 || received > static_cast<int>(buffer.size())) std::abort();
  (void)client::DecodeForwardedCommandLine(buffer.data(), received);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Shared& s = Ring();
  const std::size_t header = std::min<std::size_t>(size, sizeof(client::SingletonRingHeader));
  std::memcpy(s.header, data, header);
  const std::size_t descriptors =
      std::min<std::size_t>(size - header, kSlots * sizeof(client::SingletonSlotDescriptor));
  std::memcpy(s.descriptors, data + header, descriptors);
  const std::size_t slots = std::min<std::size_t>(size - header - descriptors, std::size_t{kSlots} * kSlotSize);
  std::memcpy(s.slots, data + header + descriptors, slots);

  std::vector<std::uint8_t> buffer(kSlots * kSlotSize);
  SetEvent(s.event);
  Decode(buffer, s.ring.Read(buffer.data(), static_cast<int>(buffer.size()), 0));
  // A small reader's buffer is never overrun either.
  std::vector<std::uint8_t> small(7);
  SetEvent(s.event);
  Decode(small, s.ring.Read(small.data(), static_cast<int>(small.size()), 0));

  client::SingletonRing opened;
  if (opened.Open()) {
    SetEvent(s.event);
    Decode(buffer, opened.Read(buffer.data(), static_cast<int>(buffer.size()), 0));
  }
  if (size >= 4) (void)client::DecodeForwardedCommandLine(data, static_cast<int>(size));
  return 0;
}
