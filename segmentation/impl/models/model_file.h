#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zirpa {

// The whole model file; a file whose extension is ".aes" is decrypted with the model-file key.
std::vector<uint8_t> ReadModelFile(const std::filesystem::path& path);

}  // namespace zirpa
