// First-in, first-out queue of camera messages, guarded by one mutex.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "camera_message.h"

namespace orvikCamera::implementation {

class MessageQueue {
 public:
  void Push(const CameraMessage& message);
  // Moves the oldest record into `message`; false when empty.
  bool TryPop(CameraMessage& message);
  void Clear();
  std::size_t Size() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<CameraMessage> m_queue;
};

}  // namespace orvikCamera::implementation
