// Registration of objects behind kernel handles, so that CloseHandle can close any of them.
#pragma once

#include <memory>

#include "win/types.h"

namespace winstub {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

// Registers an object and returns a new handle to it.
HANDLE RegisterHandleObject(std::shared_ptr<HandleObject> object);
// Returns the object of a handle, or null for an unknown handle.
std::shared_ptr<HandleObject> LookupHandleObject(HANDLE handle);
// Removes a handle; false when the handle is unknown.
bool CloseHandleObject(HANDLE handle);

}  // namespace winstub
