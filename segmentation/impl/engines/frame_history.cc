/*
 * Passes frames from producer to consumer through a ring of slot numbers. Push fills a slot and
 * then publishes it through write_; Pop empties the oldest slot and then gives it back through
 * read_.
 */
#include "segmentation/impl/engines/frame_history.h"

namespace zirpa {

bool FrameHistory::Push(const cv::Mat& frame, uint64_t frameIndex) {
  const size_t w = write_.load(std::memory_order_relaxed);
  // order_ has one place more than there are slots, so equal indices mean empty, and 100 waiting
  // entries mean full.
  const size_t next = (w + 1) % (kCapacity + 1);
  if (next == read_.load(std::memory_order_acquire)) return false;
  slots_[nextSlot_].frame = frame;
  slots_[nextSlot_].frameIndex = frameIndex;
  order_[w] = static_cast<uint32_t>(nextSlot_);
  write_.store(next, std::memory_order_release);
  nextSlot_ = (nextSlot_ + 1) % kCapacity;
  return true;
}

std::optional<FrameHistoryEntry> FrameHistory::Pop() {
  const size_t r = read_.load(std::memory_order_relaxed);
  if (r == write_.load(std::memory_order_acquire)) return std::nullopt;
  FrameHistoryEntry& slot = slots_[order_[r]];
  FrameHistoryEntry entry{slot.frame, slot.frameIndex};
  // Must precede the store to read_, after which Push may refill this slot.
  slot.frame.release();
  read_.store((r + 1) % (kCapacity + 1), std::memory_order_release);
  return entry;
}

void FrameHistory::Drain() {
  while (Pop()) {
  }
}

void FrameHistory::Clear() {
  Drain();
  nextSlot_ = 0;
}

bool FrameHistory::Empty() const {
  return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
}

}  // namespace zirpa
