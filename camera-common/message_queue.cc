/*
 * Every operation holds the same mutex from start to end, so threads may push, pop and clear
 * concurrently.
 */
#include "message_queue.h"

namespace orvikCamera::implementation {

void MessageQueue::Push(const CameraMessage& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.push_back(message);
}

bool MessageQueue::TryPop(CameraMessage& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Test and pop share one lock, since front() on an empty deque is undefined.
  if (m_queue.empty()) return false;
  message = m_queue.front();
  m_queue.pop_front();
  return true;
}

void MessageQueue::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.clear();
}

std::size_t MessageQueue::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.size();
}

}  // namespace orvikCamera::implementation
