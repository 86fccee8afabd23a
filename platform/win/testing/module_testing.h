// Test control of the module functions and of the version resources.
#pragma once

#include <optional>
#include <string>

#include "win/types.h"

namespace winstub {

// Makes GetModuleFileNameW answer `path` for the executable; nullopt returns to the real one.
void SetModuleFileNameOverride(std::optional<std::wstring> path);

// The bytes of a version resource with the given file version, as the build puts into a binary.
// A file holding them has that version for GetFileVersionInfoW.
std::string MakeVersionResource(WORD major, WORD minor, WORD build, WORD revision);

}  // namespace winstub
