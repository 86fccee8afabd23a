/*
 * Checks how the web application's address is built: the query that describes the machine, the
 * escaping of its texts, and the link list fetched over HTTPS. The query tests pass fixed facts to
 * FormatCapabilityQuery, then let BuildCapabilityQuery gather them from faked memory figures,
 * AppSettings and the real processor count. The fetch tests share a fixture that redirects the API
 * host to a loopback server whose test authority the client is told to accept. Answer must set the
 * body before Fetch runs GetWebClientUrl and captures what it prints. The environment variable,
 * the redirect and the fakes outlive a single call, so they are undone afterwards.
 */
#include "browser/web_client_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "browser/app_constants.h"
#include "browser/app_settings.h"
#include "browser/system_info.h"
#include "browser/util.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificate_authority.h"
#include "win/testing/ui_test_control.h"
#include "win/testing/wininet_testing.h"

namespace orvik {
namespace {

using orvik::testing::LoopbackHttpServer;

constexpr std::uint64_t kGiB = 1ull << 30;

TEST(CapabilityQueryTest, ParametersInOrderWithEscapedTexts) {
  CapabilityFacts facts;
  facts.cpu_cores = 8;
  facts.gpu_name = L"NVIDIA GeForce RTX 3060";
  // The size is rounded to whole GiB, so 15.6 becomes memory=16; cutting off the fraction would
  // give 15.
  facts.total_physical_memory = static_cast<std::uint64_t>(15.6 * kGiB);
  facts.os_name = L"Windows 10";
  facts.os_version = L"10.0.19045";
  facts.balanced_mode = true;
  facts.segmentation_type = "rvm_mobilenet";
  EXPECT_EQ(FormatCapabilityQuery(facts),
            L"?cpuArch=x64&cpuCores=8&gpuName=NVIDIA%20GeForce%20RTX%203060&memory=16"
            L"&os=Windows%2010&osVersion=10.0.19045&fps=24&segmentation=rvm_mobilenet");
  facts.balanced_mode = false;
  facts.total_physical_memory = 5 * kGiB / 2;  // halves round away from zero
  // An unescaped # would start the URL fragment and cut off the parameters that follow the name.
  facts.gpu_name = L"A/B#1?";
  const std::wstring query = FormatCapabilityQuery(facts);
  EXPECT_NE(query.find(L"&gpuName=A%2FB%231%3F&memory=3&"), std::wstring::npos) << query;
  EXPECT_NE(query.find(L"&fps=30&"), std::wstring::npos);
  // One byte below 2.5 GiB must give 2. This pins the boundary exactly: a 32-bit float would
  // already round 2684354559 up to 2684354560 and give 3.
  facts.total_physical_memory = 5 * kGiB / 2 - 1;
  EXPECT_NE(FormatCapabilityQuery(facts).find(L"&memory=2&"), std::wstring::npos);
}

TEST(CapabilityQueryTest, GraphicsPreferenceSelectsTheAdapter) {
  // The position in the list is the preference number: 0 default, 1 saving, 2 fast.
  const std::vector<std::wstring> names = {L"Default GPU", L"Saving GPU", L"Fast GPU"};
  // With false as the second argument the preference is ignored, so 2 still yields the first name.
  EXPECT_EQ(SelectGpuName(names, false, 2), L"Default GPU");
  EXPECT_EQ(SelectGpuName(names, true, 0), L"Default GPU");
  EXPECT_EQ(SelectGpuName(names, true, 1), L"Saving GPU");
  EXPECT_EQ(SelectGpuName(names, true, 2), L"Fast GPU");
  // 7 lies past the three names, so the name comes from the system's primary display adapter
  // instead of an out-of-range read.
  EXPECT_EQ(SelectGpuName(names, true, 7), SystemInfo::GetPrimaryDisplayAdapterName());
}

TEST(CapabilityQueryTest, GatheredFromMemorySettingsAndTheMachine) {
  orvik::win::testing::SetMemoryFigures(
      orvik::win::testing::MemoryFigures{static_cast<std::uint64_t>(15.6 * kGiB), kGiB, 0, 0});
  AppSettings::Get().ResetToDefaults();
  AppSettings::Get().balancedMode = true;
  AppSettings::Get().segmentationType = "seg_v2";
  const std::wstring query = BuildCapabilityQuery();
  // The query is already a finished string, so the fake memory and the settings can be put back
  // before the checks.
  orvik::win::testing::SetMemoryFigures(std::nullopt);
  AppSettings::Get().ResetToDefaults();
  // A backward search from position 0 can match only at the start, so this is a prefix test. It
  // stops at gpuName because the adapter's name depends on the machine.
  EXPECT_EQ(query.rfind(L"?cpuArch=x64&cpuCores=" +
                            std::to_wstring(std::thread::hardware_concurrency()) + L"&gpuName=",
                        0),
            0u)
      << query;
  EXPECT_NE(query.find(L"&memory=16&os="), std::wstring::npos) << query;
  EXPECT_NE(query.find(L"&fps=24&segmentation=seg_v2"), std::wstring::npos) << query;
}

TEST(UrlEscapeTest, SegmentEscapingAndOverlongResults) {
  struct Case {
    std::string in, out;
  };
  // The limit of 2083 characters applies to the escaped result, not the input: 1000 spaces grow to
  // 3000 characters and give an empty string, while 2083 plain letters pass unchanged.
  for (const Case& c : {Case{"a b", "a%20b"}, Case{"#?/", "%23%3F%2F"}, Case{"safe-text_1.2", "safe-text_1.2"},
                        Case{"", ""}, Case{std::string(2083, 'x'), std::string(2083, 'x')},
                        Case{std::string(2084, 'x'), ""}, Case{std::string(1000, ' '), ""}}) {
    EXPECT_EQ(UrlEscape(c.in), c.out) << c.in.substr(0, 20);
    // Widening char by char is enough here because the inputs and outputs are plain ASCII.
    EXPECT_EQ(UrlEscapeWide(std::wstring(c.in.begin(), c.in.end())),
              std::wstring(c.out.begin(), c.out.end()));
  }
}

// The API server's link list, answered by a loopback server that stands in for the HTTPS host.
class WebClientUrlTest : public ::testing::Test {
 protected:
  // The environment variable, the redirect in SetUp and the server's certificate must agree on
  // this name; change the wide literal below along with it.
  static constexpr char kHost[] = "api.orvik.test";
  void SetUp() override {
    setenv("ORVIK_API_SERVER_HOST", kHost, 1);
    winstub::testing::RedirectInternetHost(L"api.orvik.test", INTERNET_DEFAULT_HTTPS_PORT,
                                           server_.port());
    // Tests compare absolute call counts, so calls made by an earlier test must not be included.
    winstub::testing::ResetInternetCallCounts();
    // The authority is handed over as a file path, so the certificate has to be on disk first.
    authority_.WriteCertificate(dir_ / "ca.pem");
    winstub::testing::SetInternetTestAuthority((dir_ / "ca.pem").string());
    AppSettings::Get().ResetToDefaults();
  }
  void TearDown() override {
    winstub::testing::ClearInternetRedirects();
    winstub::testing::SetInternetTestAuthority(std::nullopt);
    unsetenv("ORVIK_API_SERVER_HOST");
    // Runs after each fetch test, the failing fetches included, so an error path that forgets to
    // close a WinINet handle shows up here.
    EXPECT_EQ(winstub::testing::OpenInternetHandleCount(), 0u);
  }
  void Answer(const std::string& body) {
    server_.Serve("/public/webapp/links/", LoopbackHttpServer::Response{200, "application/json", body, {}});
  }
  // The address and what went to standard output.
  std::pair<std::string, std::string> Fetch(const std::wstring& track) {
    ::testing::internal::CaptureStdout();
    // The capture has to start before this call, since the reason for a failure is reported on
    // standard output and not in the return value.
    std::string address = GetWebClientUrl(track);
    return {address, ::testing::internal::GetCapturedStdout()};
  }
  orvik::testing::TempDir dir_;
  orvik::testing::TestCertificateAuthority authority_;
  // Built from authority_, so it must stay declared after it: members are constructed in order of
  // declaration.
  LoopbackHttpServer server_{authority_, {kHost}};
};

TEST_F(WebClientUrlTest, TrackAddressWithCapabilityQuery) {
  Answer(R"({"webClientUrls":{"production":"https://app.example/talk","beta":"https://beta.example"},"x":1})");
  const std::string query = WideToUtf8(BuildCapabilityQuery());
  auto [production, out] = Fetch(L"production");
  EXPECT_EQ(production, "https://app.example/talk" + query);
  EXPECT_NE(out.find("Retrieved "), std::string::npos);
  // An address without a path gets /index.html before the query; the production address above has
  // the path /talk and gets the query directly.
  EXPECT_EQ(Fetch(L"beta").first, "https://beta.example/index.html" + query);
  // Two fetches make two requests, so the list is not reused between calls. ASSERT stops the test
  // before requests()[0] could read an empty list.
  ASSERT_EQ(server_.requests().size(), 2u);
  const LoopbackHttpServer::Request request = server_.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/public/webapp/links/");
  EXPECT_EQ(request.headers.at("user-agent"), "Mozilla/5.0");
  EXPECT_EQ(request.headers.at("host"), "api.orvik.test");
  EXPECT_EQ(winstub::testing::GetInternetCallCounts().error_dialogs, 0);
}

TEST_F(WebClientUrlTest, BadAnswersGiveNoAddressAndSaySo) {
  struct Case {
    const char* name;
    std::string body;
    std::string line;
  };
  // Well-formed JSON, but nested 600 deep: it is refused for its depth and reported like text that
  // is not JSON.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // The beta link in it is usable, so the 2 MiB of padding is the sole reason to refuse this
  // answer.
  std::string huge = R"({"webClientUrls":{"beta":"https://b"},"pad":")" + std::string(2 << 20, 'p') + "\"}";
  const Case cases[] = {
      {"default only", R"({"webClientUrls":{"default":"https://d"}})", "no address text for the track"},
      {"wrong type", R"({"webClientUrls":{"beta":42}})", "no address text for the track"},
      {"list not an object", R"({"webClientUrls":["https://b"]})", "answer has no \"webClientUrls\" object"},
      {"no list", R"({"links":{"beta":"https://b"}})", "answer has no \"webClientUrls\" object"},
      {"not JSON", "<html>maintenance</html>", "answer is not JSON"},
      {"deep", deep, "answer is not JSON"},
      {"empty", "", "answer is not JSON"},
      {"bad UTF-8", "{\"webClientUrls\":{\"beta\":\"\xff\xfe\"}}", "answer is not valid UTF-8"},
      {"huge", huge, "answer longer than 1 MiB"},
  };
  for (const Case& c : cases) {
    Answer(c.body);
    auto [address, out] = Fetch(L"beta");
    EXPECT_EQ(address, "") << c.name;
    EXPECT_NE(out.find("Web-application links: " + c.line), std::string::npos) << c.name << ": " << out.substr(0, 300);
  }
}

TEST_F(WebClientUrlTest, BodyEndsAtNulAndNeedsNoContentLength) {
  // The zero is appended as a char because a string literal converted to std::string would end at
  // it. The JSON before it is complete, and the bytes after it must not spoil the parse.
  Answer(std::string(R"({"webClientUrls":{"beta":"https://b"}})") + '\0' + "trailing bytes");
  EXPECT_EQ(Fetch(L"beta").first.rfind("https://b/index.html?cpuArch=x64", 0), 0u);
  server_.ServeRaw("/public/webapp/links/",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                   "10\r\n{\"webClientUrls\"\r\n11\r\n:{\"beta\":\"https:/\r\n6\r\n/c\"}}\n\r\n0\r\n\r\n");
  EXPECT_EQ(Fetch(L"beta").first.rfind("https://c/index.html?", 0), 0u);
}

TEST_F(WebClientUrlTest, UnreachableServerIsTriedElevenTimes) {
  int closed_port;
  {
    // Lets the system pick a free port, then closes it at the end of the block, so that the
    // connection attempt finds no listener.
    LoopbackHttpServer gone;
    closed_port = gone.port();
  }
  // Takes the place of the redirect that SetUp made to the running server.
  winstub::testing::RedirectInternetHost(L"api.orvik.test", INTERNET_DEFAULT_HTTPS_PORT,
                                         static_cast<WORD>(closed_port));
  auto [address, out] = Fetch(L"beta");
  EXPECT_EQ(address, "");
  const winstub::testing::InternetCallCounts counts = winstub::testing::GetInternetCallCounts();
  // One first try and ten repeats: 11 sends with 10 dialogs, so the last failure brings up no
  // further dialog.
  EXPECT_EQ(counts.send_requests, 11);
  EXPECT_EQ(counts.error_dialogs, 10);
  // The dialog receives this fixed code, while the line printed below carries the error of the
  // send itself.
  EXPECT_EQ(counts.last_dialog_error, static_cast<DWORD>(ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED));
  EXPECT_EQ(counts.last_dialog_flags, 7u);
  EXPECT_NE(out.find("HttpSendRequest error : (12029)\n"), std::string::npos) << out;
}

TEST_F(WebClientUrlTest, NoHostConfiguredGivesNoAddress) {
  unsetenv("ORVIK_API_SERVER_HOST");
  // Without the variable, a host built into the program would be used, and the test would then
  // send a real request.
  if (!kApiServerHost.value().empty()) GTEST_SKIP() << "the build has an API server host";
  auto [address, out] = Fetch(L"beta");
  EXPECT_EQ(address, "");
  // The empty host is noticed before a request is sent, so there are no retries either.
  EXPECT_EQ(winstub::testing::GetInternetCallCounts().send_requests, 0);
}

}  // namespace
}  // namespace orvik
