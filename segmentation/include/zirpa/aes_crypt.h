#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zirpa/zirpa_export.h"

namespace zirpa {

// AES-128 in CBC mode with PKCS #7 padding over buffers and files (encrypted model files).
// The default key and IV are settings: the environment variables ZIRPA_MODEL_AES_KEY and
// ZIRPA_MODEL_AES_IV, else the values the build was configured with. They are never logged.
class ZIRPA_EXPORT AESCrypt {
 public:
  static const std::string_view aes_file_ext;

  AESCrypt();
  AESCrypt(std::string_view keyHex, std::string_view ivHex);
  AESCrypt(AESCrypt&& other) noexcept;
  AESCrypt& operator=(AESCrypt&& other) noexcept;
  AESCrypt(const AESCrypt&) = delete;
  AESCrypt& operator=(const AESCrypt&) = delete;
  ~AESCrypt();

  std::vector<uint8_t> DecryptBufferToBuffer(const std::vector<uint8_t>& data) const;
  std::vector<uint8_t> DecryptBufferToBuffer(const uint8_t* data, size_t size) const;
  std::vector<uint8_t> DecryptFileToBuffer(const std::filesystem::path& path) const;
  void DecryptFileToFile(const std::filesystem::path& input, const std::filesystem::path& output) const;
  void EncryptFile(const std::filesystem::path& input, const std::filesystem::path& output) const;

  static std::string GenerateRandomHexKeyString();
  static std::string GenerateRandomHexIVString();
  static bool IsAvailable();

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace zirpa
