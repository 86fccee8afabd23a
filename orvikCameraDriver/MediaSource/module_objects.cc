/*
 * Keeps one atomic counter, created at zero on the first call.
 */
#include "module_objects.h"

namespace orvikCamera::implementation {

std::atomic<std::int32_t>& ModuleObjectCount() {
  static std::atomic<std::int32_t> count{0};
  return count;
}

}  // namespace orvikCamera::implementation
