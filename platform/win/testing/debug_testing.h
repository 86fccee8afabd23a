// Test control of the debugger output. Not for product code: observe every text given to OutputDebugString.
#pragma once

#include <functional>
#include <string>

namespace winstub::testing {

// Called with each text (wide texts as UTF-8), on the calling thread. An empty function removes
// the observer. Returns the previous observer.
using DebugOutputObserver = std::function<void(const std::string&)>;
DebugOutputObserver SetDebugOutputObserver(DebugOutputObserver observer);

}  // namespace winstub::testing
