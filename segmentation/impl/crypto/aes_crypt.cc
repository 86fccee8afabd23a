/*
 * Encrypts and decrypts files and buffers with AES in CBC mode, using one 16-byte key and one
 * 16-byte IV held side by side in a Key. The constructors parse both values from hexadecimal text,
 * taken from the environment, the build or the caller, and throw if either is malformed. Every
 * cipher operation first checks key_, then builds its own cipher object and pushes the data
 * through a Crypto++ source, filter and sink. Errors from Crypto++ leave as std::runtime_error.
 */
#include "zirpa/aes_crypt.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <cryptopp/aes.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#ifndef ZIRPA_MODEL_AES_KEY_HEX
#define ZIRPA_MODEL_AES_KEY_HEX ""
#endif
#ifndef ZIRPA_MODEL_AES_IV_HEX
#define ZIRPA_MODEL_AES_IV_HEX ""
#endif

namespace zirpa {

namespace {

constexpr size_t kBlock = 16;

// Decodes exactly 32 hexadecimal digits into 16 bytes; the text itself never reaches a message.
void DecodeHex16(std::string_view text, const char* what, uint8_t* out) {
  // This check comes first because the loop below reads text[0] to text[31] without further bounds
  // checks.
  if (text.size() != 2 * kBlock) {
    throw std::runtime_error(std::string("AES ") + what + " must be 32 hexadecimal digits");
  }
  auto nibble = [&](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    throw std::runtime_error(std::string("AES ") + what + " holds a character that is not a hexadecimal digit");
  };
  for (size_t i = 0; i < kBlock; ++i) {
    // The first digit is the high half: "a7" gives 10 << 4 = 160, then 160 | 7 = 167.
    out[i] = static_cast<uint8_t>((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1]));
  }
}

// A non-empty environment variable wins; an unset or empty one falls back to the built-in text,
// which may itself be empty.
std::string Setting(const char* env, const char* built) {
  if (const char* v = std::getenv(env); v && *v) return v;
  return built;
}

// Turns Crypto++ exceptions into std::runtime_error with the same text; other exceptions, such as
// std::bad_alloc, pass through unchanged.
template <typename Fn>
auto Guarded(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const CryptoPP::Exception& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace

struct AESCrypt::Key {
  CryptoPP::SecByteBlock bytes{2 * kBlock};  // key, then IV; wiped when freed
  const uint8_t* key() const { return bytes.data(); }
  const uint8_t* iv() const { return bytes.data() + kBlock; }
};

const std::string_view AESCrypt::aes_file_ext = ".aes";

AESCrypt::AESCrypt() {
  const std::string key = Setting("ZIRPA_MODEL_AES_KEY", ZIRPA_MODEL_AES_KEY_HEX);
  const std::string iv = Setting("ZIRPA_MODEL_AES_IV", ZIRPA_MODEL_AES_IV_HEX);
  if (key.empty() || iv.empty()) {
    throw std::runtime_error("The model-file key and IV are not configured");
  }
  // key_ is assigned only after both values have parsed; if DecodeHex16 throws, k frees the
  // half-filled block.
  auto k = std::make_unique<Key>();
  DecodeHex16(key, "key", k->bytes.data());
  DecodeHex16(iv, "IV", k->bytes.data() + kBlock);
  key_ = std::move(k);
}

AESCrypt::AESCrypt(std::string_view keyHex, std::string_view ivHex) {
  auto k = std::make_unique<Key>();
  DecodeHex16(keyHex, "key", k->bytes.data());
  DecodeHex16(ivHex, "IV", k->bytes.data() + kBlock);
  key_ = std::move(k);
}

// A moved-from object has given up its Key, and the key_ check in each cipher method then throws.
AESCrypt::AESCrypt(AESCrypt&& other) noexcept = default;
AESCrypt& AESCrypt::operator=(AESCrypt&& other) noexcept = default;
AESCrypt::~AESCrypt() = default;

std::vector<uint8_t> AESCrypt::DecryptBufferToBuffer(const std::vector<uint8_t>& data) const {
  return DecryptBufferToBuffer(data.data(), data.size());
}

std::vector<uint8_t> AESCrypt::DecryptBufferToBuffer(const uint8_t* data, size_t size) const {
  if (!key_) throw std::runtime_error("AESCrypt has no key");
  return Guarded([&] {
    // CBC chains each block to the one before, so the cipher object changes as it runs. Building
    // one per call makes each message start from the IV again.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(key_->key(), kBlock, key_->iv());
    std::vector<uint8_t> out;
    // The true argument pumps all input inside the constructor, so out is complete once src
    // exists. The source owns the filter and the filter owns the sink; dec and out are declared
    // earlier because the pipeline refers to them. Bad padding or a length that is not a multiple
    // of 16 throws.
    CryptoPP::ArraySource src(data, size, true,
        new CryptoPP::StreamTransformationFilter(dec, new CryptoPP::VectorSink(out),
                                                 CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
    return out;
  });
}

std::vector<uint8_t> AESCrypt::DecryptFileToBuffer(const std::filesystem::path& path) const {
  if (!key_) throw std::runtime_error("AESCrypt has no key");
  return Guarded([&] {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(key_->key(), kBlock, key_->iv());
    std::vector<uint8_t> out;
    // The last true opens the file in binary mode, without which some platforms would translate
    // line endings and corrupt the ciphertext.
    CryptoPP::FileSource src(path.c_str(), true,
        new CryptoPP::StreamTransformationFilter(dec, new CryptoPP::VectorSink(out),
                                                 CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING),
        true);
    return out;
  });
}

void AESCrypt::DecryptFileToFile(const std::filesystem::path& input, const std::filesystem::path& output) const {
  if (!key_) throw std::runtime_error("AESCrypt has no key");
  Guarded([&] {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(key_->key(), kBlock, key_->iv());
    CryptoPP::FileSource src(input.c_str(), true,
        new CryptoPP::StreamTransformationFilter(dec, new CryptoPP::FileSink(output.c_str(), true),
                                                 CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING),
        true);
    return 0;
  });
}

void AESCrypt::EncryptFile(const std::filesystem::path& input, const std::filesystem::path& output) const {
  if (!key_) throw std::runtime_error("AESCrypt has no key");
  Guarded([&] {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(key_->key(), kBlock, key_->iv());
    // Padding always adds 1 to 16 bytes: 20 bytes of input become 32, 32 become 48, and an empty
    // file becomes 16.
    CryptoPP::FileSource src(input.c_str(), true,
        new CryptoPP::StreamTransformationFilter(enc, new CryptoPP::FileSink(output.c_str(), true),
                                                 CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING),
        true);
    return 0;
  });
}

// Mixes 32 bytes from the operating system into an already seeded pool, then draws 16 bytes and
// writes them as 32 uppercase digits, a form DecodeHex16 accepts.
std::string AESCrypt::GenerateRandomHexKeyString() {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::SecByteBlock seed(32);
  CryptoPP::OS_GenerateRandomBlock(false, seed, seed.size());
  rng.IncorporateEntropy(seed, seed.size());
  CryptoPP::SecByteBlock bytes(kBlock);
  rng.GenerateBlock(bytes, bytes.size());
  std::string hex;
  CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), true);
  encoder.Put(bytes, bytes.size());
  encoder.MessageEnd();
  return hex;
}

// Key and IV have the same length, so one generator serves both; each call draws new bytes.
std::string AESCrypt::GenerateRandomHexIVString() { return GenerateRandomHexKeyString(); }

bool AESCrypt::IsAvailable() { return true; }

}  // namespace zirpa
