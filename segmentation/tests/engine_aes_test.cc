/*
 * Checks the AES-128-CBC file encryption used for model files: on its own, against the openssl
 * command-line tool, and through the model-file reader. Each test writes its files into a
 * temporary directory, encrypts or decrypts them and compares bytes. The key and IV are random and
 * shared by the tests of one run, so no expected ciphertext can be written down. The last test
 * hands the key over in environment variables, which belong to the whole process and are therefore
 * removed at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zirpa/aes_crypt.h"
#include "segmentation/impl/models/model_file.h"
#include "testing/temp_dir.h"

namespace {

using orvik::testing::ReadFile;
using orvik::testing::TempDir;
using orvik::testing::WriteFile;
using zirpa::AESCrypt;

// Keys of the tests only; the product's key is a build or run-time setting.
const std::string kKey = AESCrypt::GenerateRandomHexKeyString();
const std::string kIv = AESCrypt::GenerateRandomHexIVString();

// Lets file contents held in a string be compared with decrypted buffers; a negative char converts
// modulo 256, so the byte value is kept.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(AESCrypt, RoundTripsFilesOfEveryPaddingLength) {
  TempDir dir;
  const AESCrypt aes(kKey, kIv);
  // The sizes sit on and beside the 16-byte block limit, plus an empty file and one of many
  // blocks: 1000 bytes give (62 + 1) * 16 = 1008.
  for (size_t size : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    std::string plain(size, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so
    // neighbouring blocks differ and a swapped or lost block would show.
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7 + 3);
    WriteFile(dir / "plain.bin", plain);
    aes.EncryptFile(dir / "plain.bin", dir / "cipher.aes");
    const std::string cipher = ReadFile(dir / "cipher.aes");
    EXPECT_EQ((size / 16 + 1) * 16, cipher.size()) << size;  // 0 bytes -> 16, 16 -> 32
    EXPECT_EQ(Bytes(plain), aes.DecryptFileToBuffer(dir / "cipher.aes")) << size;
    EXPECT_EQ(Bytes(plain), aes.DecryptBufferToBuffer(Bytes(cipher))) << size;
    aes.DecryptFileToFile(dir / "cipher.aes", dir / "back.bin");
    EXPECT_EQ(plain, ReadFile(dir / "back.bin")) << size;
  }
}

TEST(AESCrypt, WrongKeyAndDamagedFilesFailClearly) {
  TempDir dir;
  WriteFile(dir / "plain.bin", std::string(100, 'm'));
  AESCrypt(kKey, kIv).EncryptFile(dir / "plain.bin", dir / "m.aes");
  std::string other = kKey;
  other[0] = other[0] == 'A' ? 'B' : 'A';
  // A wrong key breaks the padding check in all but about one case in 256.
  int failures = 0;
  for (int i = 0; i < 4; ++i) {
    std::string key = AESCrypt::GenerateRandomHexKeyString();
    try {
      AESCrypt(key, kIv).DecryptFileToBuffer(dir / "m.aes");
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("padding"), std::string::npos) << e.what();
      ++failures;
    }
  }
  // One lucky padding in four tries is tolerated. Two or more would happen in about one run in
  // 11000 (6 pairs / 65536).
  EXPECT_GE(failures, 3);

  // 20 bytes are not a multiple of 16, so this cannot be a complete CBC ciphertext.
  WriteFile(dir / "short.aes", std::string(20, 'x'));
  EXPECT_THROW(AESCrypt(kKey, kIv).DecryptFileToBuffer(dir / "short.aes"), std::runtime_error);
  EXPECT_THROW(AESCrypt(kKey, kIv).DecryptFileToBuffer(dir / "missing.aes"), std::runtime_error);
}

TEST(AESCrypt, KeysAreThirtyTwoHexDigits) {
  const std::string key = AESCrypt::GenerateRandomHexKeyString();
  // 32 hex digits are 16 bytes, the 128-bit key size.
  EXPECT_EQ(32u, key.size());
  EXPECT_EQ(std::string::npos, key.find_first_not_of("0123456789ABCDEF"));
  EXPECT_NE(key, AESCrypt::GenerateRandomHexKeyString());
  EXPECT_TRUE(AESCrypt::IsAvailable());
  EXPECT_EQ(".aes", AESCrypt::aes_file_ext);

  std::string lower = kKey;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_NO_THROW(AESCrypt(lower, kIv));
  // Too short, too long (34 digits), and the right length with a character that is not a hex
  // digit.
  for (const std::string& bad : {std::string("00"), kKey + "00", std::string(31, 'A') + "G"}) {
    try {
      AESCrypt(bad, kIv);
      FAIL() << bad;
    } catch (const std::runtime_error& e) {
      // For the key "00" this also fails if the message contains two zeros in a row for some other
      // reason, such as a number.
      EXPECT_EQ(std::string::npos, std::string(e.what()).find(bad)) << "the key text must not appear";
    }
  }
}

TEST(AESCrypt, InteroperatesWithOpenSsl) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl not installed";
  TempDir dir;
  WriteFile(dir / "plain.bin", std::string("a model, not really") + std::string(40, 'z'));
  // With -K and -iv openssl takes the raw key and IV as hex and writes no salt header, so its
  // output is the bare ciphertext that AESCrypt reads and writes.
  const std::string args = " -K " + kKey + " -iv " + kIv + " ";
  ASSERT_EQ(0, std::system(("openssl enc -aes-128-cbc" + args + "-in " + (dir / "plain.bin").string() + " -out " +
                            (dir / "by_openssl.aes").string())
                               .c_str()));
  EXPECT_EQ(Bytes(ReadFile(dir / "plain.bin")), AESCrypt(kKey, kIv).DecryptFileToBuffer(dir / "by_openssl.aes"));
  AESCrypt(kKey, kIv).EncryptFile(dir / "plain.bin", dir / "by_us.aes");
  ASSERT_EQ(0, std::system(("openssl enc -d -aes-128-cbc" + args + "-in " + (dir / "by_us.aes").string() + " -out " +
                            (dir / "back.bin").string())
                               .c_str()));
  EXPECT_EQ(ReadFile(dir / "plain.bin"), ReadFile(dir / "back.bin"));
}

// The model-file reader decrypts ".aes" files with the configured key and reads others as they are.
TEST(ReadModelFile, DecryptsAesFilesWithTheConfiguredKey) {
  TempDir dir;
  const std::string model = "model bytes";
  WriteFile(dir / "m.onnx", model);
  // Holds plain bytes under an upper-case suffix: the suffix match is case-sensitive, so the
  // reader must return them undecrypted.
  WriteFile(dir / "m.AES", model);
  WriteFile(dir / "empty.onnx", "");
  AESCrypt(kKey, kIv).EncryptFile(dir / "m.onnx", dir / "m.onnx.aes");

  EXPECT_EQ(Bytes(model), zirpa::ReadModelFile(dir / "m.onnx"));
  EXPECT_EQ(Bytes(model), zirpa::ReadModelFile(dir / "m.AES"));
  // An empty file is a valid read with no bytes; a missing one, below, is an error.
  EXPECT_TRUE(zirpa::ReadModelFile(dir / "empty.onnx").empty());
  try {
    zirpa::ReadModelFile(dir / "none.onnx");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ("Unable to read model from file " + (dir / "none.onnx").string(), e.what());
  }

  ::setenv("ZIRPA_MODEL_AES_KEY", kKey.c_str(), 1);
  ::setenv("ZIRPA_MODEL_AES_IV", kIv.c_str(), 1);
  // The key is looked up again for each read, which is why replacing the variable afterwards
  // affects the next call.
  EXPECT_EQ(Bytes(model), zirpa::ReadModelFile(dir / "m.onnx.aes"));
  ::setenv("ZIRPA_MODEL_AES_KEY", AESCrypt::GenerateRandomHexKeyString().c_str(), 1);
  // Both outcomes are accepted, because the 11 model bytes fill one padded block and a random key
  // can by chance leave valid padding.
  try {
    EXPECT_NE(Bytes(model), zirpa::ReadModelFile(dir / "m.onnx.aes"));  // a rare valid padding still differs
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("padding"), std::string::npos) << e.what();
  }
  ::unsetenv("ZIRPA_MODEL_AES_KEY");
  ::unsetenv("ZIRPA_MODEL_AES_IV");
}

}  // namespace
