// The per-user runtime folder of the UI stand-in, keyed by the object namespace.
#pragma once

#include <string>

namespace orvik_win_internal {

// The object namespace: ORVIK_OBJECT_NAMESPACE, or "orvik-" + uid; made safe for a file name.
std::string ObjectNamespace();
// <runtime>/orvik-win-<uid>/<namespace>/<area>, created (mode 0700) when missing; empty on failure.
std::string RuntimeFolder(const std::string& area);
// Writes a file through a temporary file and a rename, so readers never see a partial file.
bool WriteFileAtomically(const std::string& path, const std::string& contents);

}  // namespace orvik_win_internal
