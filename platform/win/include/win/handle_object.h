// Process-local handle table of the Windows stand-in. Every kernel-style object (file, mutex,
// event, section, process) is a HandleObject registered under a HANDLE value.
#pragma once

#include <cstddef>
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

// Linux: the stand-in's libraries may be linked more than once into one process (a media source
// library keeps its own copy), each copy with its own handle table. These calls let one copy use a
// handle that another copy received without taking it over.

// The object behind a handle value; a value duplicated into this process and not used here yet
// stays pending for the code that will use or close it.
std::shared_ptr<HandleObject> PeekHandleObject(HANDLE handle);
// True for a value that DuplicateHandle made for this process (in this process or another, used
// here or still pending); false for other handles of this process and values never addressed to it.
bool IsHandleDuplicatedIntoThisProcess(HANDLE handle);
// Maps the whole section behind a handle value as PeekHandleObject finds it (FILE_MAP_READ or
// FILE_MAP_WRITE); the view is released with UnmapViewOfFile. Null with the last error set.
void* MapSectionOfHandle(HANDLE handle, DWORD access, std::size_t* size);

}  // namespace winstub

// TRUE when both values stand for the same kernel object (a value still pending in this process
// is looked at without being taken over).
BOOL CompareObjectHandles(HANDLE hFirstObjectHandle, HANDLE hSecondObjectHandle);
