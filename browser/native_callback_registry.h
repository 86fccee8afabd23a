// Scripts evaluated in a page whose results are awaited, by call id. This build keeps the
// pending calls; the evaluation comes with the bridge.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace orvik {

class NativeCallbackRegistry {
 public:
  using Completion = std::function<void(bool ok, const std::string& result)>;

  NativeCallbackRegistry() = default;

  // Keeps a completion under a new id and returns the id.
  std::string Add(Completion completion);
  // Completes and forgets the call; false for an id it does not hold.
  bool Complete(const std::string& id, bool ok, const std::string& result);
  std::size_t PendingCount() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Completion> pending_;
  unsigned long long next_id_ = 1;
};

}  // namespace orvik
