// Test control of the registry. Not for product code.
#pragma once

#include <filesystem>
#include <optional>

namespace winstub::testing {

// The registry's files live in `folder`; nullopt returns to the environment's folder.
void SetRegistryFolder(std::optional<std::filesystem::path> folder);

}  // namespace winstub::testing
