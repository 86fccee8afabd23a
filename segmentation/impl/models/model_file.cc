/*
 * Loads a whole model file into memory, decrypting files that carry the AESCrypt extension and
 * returning the raw bytes of others.
 */
#include "segmentation/impl/models/model_file.h"

#include <fstream>
#include <stdexcept>

#include "zirpa/aes_crypt.h"

namespace zirpa {

std::vector<uint8_t> ReadModelFile(const std::filesystem::path& path) {
  if (path.extension() == AESCrypt::aes_file_ext) {
    return AESCrypt().DecryptFileToBuffer(path);
  }
  // Opening at the end lets tellg report the file size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("Unable to read model from file " + path.string());
  const std::streamoff size = in.tellg();
  if (size < 0) throw std::runtime_error("Unable to read model from file " + path.string());
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // An empty file skips the read and yields an empty vector.
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    throw std::runtime_error("Unable to read model from file " + path.string());
  }
  return bytes;
}

}  // namespace zirpa
