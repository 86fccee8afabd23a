// The module's count of live COM objects, read by DllCanUnloadNow.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvikCamera::implementation {

std::atomic<std::int32_t>& ModuleObjectCount();

// Counts one object for its lifetime.
struct ModuleObject {
  ModuleObject() { ++ModuleObjectCount(); }
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;
  ~ModuleObject() { --ModuleObjectCount(); }
};

}  // namespace orvikCamera::implementation
