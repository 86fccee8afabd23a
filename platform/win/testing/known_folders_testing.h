// Test control of the known folders.
#pragma once

#include <filesystem>
#include <optional>

#include "win/types.h"

namespace winstub {

// Every known folder becomes a subfolder of `root` named after it ("LocalAppData",
// "RoamingAppData", "Documents", "Downloads", "Profile"); nullopt returns to the user's folders.
// The environment variable ORVIK_KNOWN_FOLDERS_ROOT does the same for whole processes.
void SetKnownFolderRoot(std::optional<std::filesystem::path> root);

// Makes SHGetKnownFolderPath and SHGetFolderPathW fail with `result` (S_OK: no failure).
void SetKnownFolderFailure(HRESULT result);

// Undoes both settings.
void ResetKnownFolders();

}  // namespace winstub
