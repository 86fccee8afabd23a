#include "browser/native_callback_registry.h"

namespace orvik {

std::string NativeCallbackRegistry::Add(Completion completion) {
  std::lock_guard<std::mutex> lock(lock_);
  std::string id = "native-" + std::to_string(next_id_++);
  pending_.emplace(id, std::move(completion));
  return id;
}

bool NativeCallbackRegistry::Complete(const std::string& id, bool ok, const std::string& result) {
  Completion completion;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    completion = std::move(it->second);
    pending_.erase(it);
  }
  if (completion) completion(ok, result);
  return true;
}

std::size_t NativeCallbackRegistry::PendingCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return pending_.size();
}

}  // namespace orvik
