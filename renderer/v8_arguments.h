// Reading the arguments of a page call: a missing position reads as undefined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "include/cef_v8.h"

namespace client {

inline CefRefPtr<CefV8Value> ArgumentAt(const CefV8ValueList& arguments, std::size_t index) {
  if (index < arguments.size() && arguments[index]) return arguments[index];
  return CefV8Value::CreateUndefined();
}

// A number cut toward zero into the int32 range; NaN reads as 0.
inline int32_t TruncatedInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace client
