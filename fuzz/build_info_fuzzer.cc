// The build information the update server answers (UTF-16 JSON text), fetched by the updater's
// check from an update server on loopback HTTPS that serves the input as the body.
#include <wininet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/app_updater_service.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificate_authority.h"
#include "win/testing/wininet_testing.h"

namespace {

constexpr char kHost[] = "updates.orvik.test";

// The server and the redirection of the update host to it, for the whole run.
struct UpdateServer {
  UpdateServer() {
    setenv("ORVIK_UPDATE_SERVER_HOST", kHost, 1);
    const std::filesystem::path ca = dir.path() / "ca.pem";
    authority.WriteCertificate(ca);
    setenv("ORVIK_TRUSTED_ROOTS", ca.c_str(), 1);
    winstub::testing::SetInternetTestAuthority(ca.string());
    winstub::testing::RedirectInternetHost(L"updates.orvik.test", INTERNET_DEFAULT_HTTPS_PORT, server.port());
    // The check writes each read to the standard output; that is not what is tested here.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  }
  orvik::testing::TempDir dir;
  orvik::testing::TestCertificateAuthority authority;
  orvik::testing::LoopbackHttpServer server{authority, {kHost}};
};

}  // namespace

// The test server keeps every request it answered, so each run looks like a leak to libFuzzer and
// would be followed by a full leak scan; leaks are still reported when the program ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args(*argv, *argv + *argc);
  static char no_leak_scan[] = "-detect_leaks=0";
  args.insert(args.begin() + 1, no_leak_scan);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static UpdateServer update;
  update.server.Serve("/windows-hybrid/prod/build-info.json",
                      orvik::testing::LoopbackHttpServer::Response{
                          200, "application/json", std::string(reinterpret_cast<const char*>(data), size), {}});
  winstub::testing::ResetInternetCallCounts();
  orvik::AppUpdaterService updater;
  updater.IsUpdateAvailable();
  // The check must have reached the server, and only a plain file name is ever kept.
  if (winstub::testing::GetInternetCallCounts().send_requests != 1) std::abort();
  const std::wstring name = updater.GetFileName();
  if (!name.empty() && !orvik::AppUpdaterService::IsSafeFileName(name)) std::abort();
  return 0;
}
