// Shared between the kernel-object tests and their helper process.
#pragma once

#include <cstdint>

// Exit codes of the helper process.
enum ChildResult {
  kChildObject = 0,  // WAIT_OBJECT_0, or the operation succeeded
  kChildAbandoned = 1,
  kChildTimeout = 2,
  kChildFailed = 3,
  kChildExisted = 4,  // CreateMutexW answered ERROR_ALREADY_EXISTS
  kChildMismatch = 5,
  kChildInvalidHandle = 6,
};

constexpr std::size_t kReplyOffset = 1024;

// Written by the parent into a named section for "map-duplicated".
struct ControlBlock {
  std::uint64_t handle;
  std::uint64_t size;
  char expected[64];
};
