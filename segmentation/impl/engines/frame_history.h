#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace zirpa {

struct FrameHistoryEntry {
  cv::Mat frame;
  uint64_t frameIndex = 0;
};

// A first-in first-out queue of at most 100 frames between one producer and one consumer thread,
// without a lock. Push and Clear belong to the producer side, Pop and Drain to the consumer side.
class FrameHistory {
 public:
  static constexpr size_t kCapacity = 100;

  // Stores the frame (shared, not copied); false when 100 entries are waiting. Never blocks.
  bool Push(const cv::Mat& frame, uint64_t frameIndex);
  std::optional<FrameHistoryEntry> Pop();
  // Releases every queued image (consumer side).
  void Drain();
  // Drain and restart the slot counter; only while no consumer runs.
  void Clear();
  bool Empty() const;

 private:
  std::array<FrameHistoryEntry, kCapacity> slots_;
  std::array<uint32_t, kCapacity + 1> order_{};
  alignas(64) std::atomic<size_t> write_{0};
  alignas(64) std::atomic<size_t> read_{0};
  alignas(64) size_t nextSlot_ = 0;
};

}  // namespace zirpa
