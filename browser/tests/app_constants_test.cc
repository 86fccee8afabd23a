/*
 * Checks the application's fixed names, header text, internal addresses and icons, and the mapping
 * from a build channel to its release track. Many expectations repeat a constant as a literal, so
 * a deliberate change to the constant has to be made here too. The icon test turns each data
 * address back into bytes with DecodeBase64 and reads the PNG header fields with BigEndian32. One
 * test sets an environment variable of the process and removes it again before it ends.
 */
#include "browser/app_constants.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "browser/release_track.h"

namespace orvik {
namespace {

TEST(AppConstantsTest, DerivedCallbackNamesJoinWithNothingBetween) {
  EXPECT_EQ(std::string(kCameraAuthorizationCallbackName), "setAuthorizationChangeCallbackCamera");
  // The shared stem has 30 characters and "Camera" adds 6; "Microphone" below adds 10 and gives
  // 40.
  EXPECT_EQ(std::string(kCameraAuthorizationCallbackName).size(), 36u);
  EXPECT_EQ(std::string(kMicrophoneAuthorizationCallbackName),
            "setAuthorizationChangeCallbackMicrophone");
  EXPECT_EQ(std::string(kMicrophoneAuthorizationCallbackName).size(), 40u);
}

TEST(AppConstantsTest, FolderAndFileNamesBeginWithExactlyOneBackslash) {
  for (const wchar_t* name :
       {kAppDataFolderName, kCacheFolderName, kLogsFolderName, kActivityLogFileName,
        kCrashDatabaseFolderName, kDriverClientLogFileName, kDriverNotifierLogFileName,
        kServiceConnectorLogFileName, kSystemReportFileName, kSettingsFolderName,
        kSettingsFileName}) {
    std::wstring text(name);
    // Fatal, because text[1] is read next and a shorter name has no such character.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text[0], L'\\');
    EXPECT_NE(text[1], L'\\');
    EXPECT_EQ(text.find(L'/'), std::wstring::npos);
  }
}

TEST(AppConstantsTest, AnalyticsHeaderEndsInCrLfWithNoBlankAfterColon) {
  std::wstring header(kAnalyticsContentTypeHeader);
  EXPECT_EQ(header, L"Content-Type:application/x-www-form-urlencoded\r\n");
  EXPECT_EQ(header.find(L": "), std::wstring::npos);
}

TEST(AppConstantsTest, InternalAddressesBeginWithTheInternalOrigin) {
  std::string origin(kInternalOrigin);
  EXPECT_EQ(origin.back(), '/');
  for (const char* url : {kApiTesterUrl, kMiniRemoteUrlPrefix, kOfflinePageUrlPrefix,
                          kScreenSharePickerUrlPrefix, kStreamDeckPromptUrlPrefix}) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(std::string(url).rfind(origin, 0), 0u) << url;
  }
}

TEST(AppConstantsTest, DeploymentSettingsHaveNoBuiltInValueAndFollowTheEnvironment) {
  // Holds only when the variable is not set where the test runs. This first read must not fix the
  // empty result either: the same object has to give the new text after setenv.
  EXPECT_EQ(kApiServerHost.value(), L"");
  ASSERT_EQ(setenv("ORVIK_API_SERVER_HOST", "api.test:8080", 1), 0);
  EXPECT_EQ(kApiServerHost.value(), L"api.test:8080");
  std::wstring converted = kApiServerHost;
  EXPECT_EQ(converted, L"api.test:8080");
  unsetenv("ORVIK_API_SERVER_HOST");
  EXPECT_EQ(std::string(kWebAppTalkAddress.variable()), "ORVIK_WEB_APP_TALK_ADDRESS");
}

TEST(ReleaseTrackTest, SelectionTable) {
  struct Case {
    const wchar_t* channel;
    const wchar_t* display;
    const wchar_t* web;
    const wchar_t* update;
  };
  // Matching is case-sensitive: "Prod" falls to the same row as an empty or unknown channel, which
  // differs from "prod" only in its web track, "default" instead of "production".
  const Case cases[] = {
      {L"prod", L"", L"production", L"prod"}, {L"qa", L"QA", L"test", L"qa"},
      {L"uat", L"Alpha", L"alpha", L"uat"},   {L"beta", L"Beta", L"beta", L"beta"},
      {L"Prod", L"", L"default", L"prod"},    {L"", L"", L"default", L"prod"},
      {L"nightly", L"", L"default", L"prod"},
  };
  for (const Case& c : cases) {
    ReleaseTrack track = SelectReleaseTrack(c.channel);
    EXPECT_EQ(track.displayName, c.display) << c.channel;
    EXPECT_EQ(track.webAppTrack, c.web) << c.channel;
    EXPECT_EQ(track.updateChannel, c.update) << c.channel;
  }
}

TEST(ReleaseTrackTest, ThisBuildIsProductionBeforeMainRuns) {
  EXPECT_EQ(std::string(kBuildChannel), "prod");
  EXPECT_EQ(ReleaseDisplayName, L"");
  EXPECT_EQ(WebAppTrack, L"production");
  EXPECT_EQ(UpdateChannel, L"prod");
  InitReleaseTrack();  // runs once; a second call changes nothing
  EXPECT_EQ(WebAppTrack, L"production");
}

// Each character adds 6 bits, and a byte is taken from the top once 8 or more are held. For
// "TWFu", T (19) and W (22) make 12 bits, 1238; shifted right by 4 that is 77, "M", and 4 bits
// wait for the next character. Old bits pushed out of the buffer's top were already written.
std::string DecodeBase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    std::size_t v = alphabet.find(c);
    if (v == std::string::npos) ADD_FAILURE() << "not base64: " << c;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// The step through unsigned char matters where char is signed: the byte 0x90, which is 144, would
// otherwise be sign-extended and spoil the higher bytes. The caller makes sure that at + 3 is
// inside the text.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

TEST(AppConstantsTest, EffectIconsAreSevenRgbaPngsOf144Pixels) {
  ASSERT_EQ(kEffectIconIds.size(), 7u);
  ASSERT_EQ(kEffectIcons.size(), 7u);
  const std::string prefix = "data:image/png;base64,";
  for (std::size_t i = 0; i < kEffectIcons.size(); ++i) {
    EXPECT_EQ(std::string(kEffectIconIds[i]).size(), 36u);
    std::string icon(kEffectIcons[i]);
    ASSERT_EQ(icon.rfind(prefix, 0), 0u) << i;
    std::string encoded = icon.substr(prefix.size());
    EXPECT_EQ(encoded.size() % 4, 0u) << i;
    std::string png = DecodeBase64(encoded);
    // The 8-byte signature and the 25-byte IHDR chunk (length 4, type 4, data 13, checksum 4) make
    // 33 bytes, so the reads below, up to index 25, stay inside.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian32(png, 16), 144u);
    EXPECT_EQ(BigEndian32(png, 20), 144u);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // red, green, blue and alpha
  }
}

}  // namespace
}  // namespace orvik
