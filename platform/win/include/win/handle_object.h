// Process-local handle table of the Windows stand-in. Every kernel-style object (file, mutex,
// event, section, process) is a HandleObject registered under a HANDLE value.
#pragma once

#include <memory>

#include "win/types.h"

namespace winstub {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

// Registers the object and returns a new handle value: a small multiple of 4, never 0 or
// INVALID_HANDLE_VALUE; a closed value is not handed out again soon. Thread-safe.
HANDLE RegisterHandleObject(std::shared_ptr<HandleObject> object);
// The object behind a handle value, or null. A value duplicated into this process by another
// process is resolved on its first use here.
std::shared_ptr<HandleObject> LookupHandleObject(HANDLE handle);
// Removes the handle value; the object is destroyed with its last reference. False when the value
// is not a handle of this process.
bool CloseHandleObject(HANDLE handle);

}  // namespace winstub
