/*
 * Exercises MixPanelService end to end: a service posts over HTTPS through the stubbed WinINet to
 * a loopback server, and the tests read back what arrived. The fixture redirects the analytics
 * host to that server, trusts its test certificate and points the registry at a temporary folder;
 * these settings are process-wide, so TearDown undoes them. A test that needs an installation id
 * stores it before it makes the service. Sending runs beside the test, so a test waits for the
 * request count before it looks at the recorded requests, and fixes a slow or failing answer by
 * replacing the "/track" handler.
 */
#include <gtest/gtest.h>

#include <wininet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "browser/mix_panel_service.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificate_authority.h"
#include "win/registry.h"
#include "win/testing/registry_testing.h"
#include "win/testing/wininet_testing.h"

namespace orvik {
namespace {

using orvik::testing::LoopbackHttpServer;
using namespace std::chrono_literals;

constexpr char kHost[] = "analytics.orvik.test";
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

// Undoes percent-encoding: "%7B" is read as the hex pair 7B and becomes "{", then the index skips
// the two digits. A "%" with fewer than two characters after it is copied as it stands. A "+" is
// not turned into a space.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The JSON of a recorded "data=" body.
nlohmann::json Message(const LoopbackHttpServer::Request& request) {
  // rfind with position 0 can match at the start alone, so this is a prefix check. The 5 below is
  // the length of "data=".
  EXPECT_EQ(0u, request.body.rfind("data=", 0));
  return nlohmann::json::parse(Unescape(request.body.substr(5)));
}

// An HTTPS analytics server on loopback that answers the status it is told.
class AnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVIK_ANALYTICS_HOST", kHost, 1);
    setenv("ORVIK_ANALYTICS_PROJECT_TOKEN", kToken, 1);
    // The certificate file has to exist before its path is handed over as the authority for the
    // client side.
    authority_.WriteCertificate(dir_ / "ca.pem");
    winstub::testing::SetInternetTestAuthority((dir_ / "ca.pem").string());
    winstub::testing::RedirectInternetHost(L"analytics.orvik.test", INTERNET_DEFAULT_HTTPS_PORT, server_.port());
    winstub::testing::ResetInternetCallCounts();
    winstub::testing::SetInternetRecording(true);
    winstub::testing::SetRegistryFolder(dir_ / "registry");
    // The handler reads status_ when a request arrives, not when it is registered, so a test may
    // change the answer after SetUp.
    server_.Serve("/track", [this](const LoopbackHttpServer::Request&) {
      LoopbackHttpServer::Response response;
      response.status = status_;
      response.body = "1";
      return response;
    });
  }
  void TearDown() override {
    winstub::testing::ClearInternetRedirects();
    winstub::testing::SetInternetTestAuthority(std::nullopt);
    winstub::testing::SetRegistryFolder(std::nullopt);
    winstub::testing::SetInternetRecording(false);
    unsetenv("ORVIK_ANALYTICS_HOST");
    unsetenv("ORVIK_ANALYTICS_PROJECT_TOKEN");
  }
  // Writes the installation id under the current user's key. The byte count includes the
  // terminating null: "anon-42" gives (7 + 1) * sizeof(wchar_t).
  void StoreDistinctId(const std::wstring& id) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\OrvikDesktop", 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"UserUUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                                            static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(key);
  }
  // The step is the unit by which the waits between retries grow. A test that runs through all
  // retries passes a small one to stay short.
  std::unique_ptr<MixPanelService> Make(std::chrono::milliseconds step = 500ms) {
    return std::make_unique<MixPanelService>(L"production", L"1.2.3", log_.logger(), step);
  }

  // Declaration order matters here: server_ is built from authority_, so authority_ must come
  // first.
  orvik::testing::TempDir dir_;
  orvik::testing::TestCertificateAuthority authority_;
  LoopbackHttpServer server_{authority_, {kHost}};
  std::atomic<int> status_{200};
  orvik::testing::LogCapture log_;
};

TEST_F(AnalyticsTest, IdentifyPostsTheFormOverHttps) {
  StoreDistinctId(L"anon-42");
  auto service = Make();
  EXPECT_TRUE(service->Identify(L"user-\u00e9"));
  ASSERT_TRUE(server_.WaitForRequests(1));
  const auto request = server_.requests()[0];
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/track?ip=1", request.target);
  EXPECT_EQ("application/x-www-form-urlencoded", request.headers.at("content-type"));
  EXPECT_EQ("no-cache", request.headers.at("pragma"));
  EXPECT_EQ("Mozilla/5.0", request.headers.at("user-agent"));
  EXPECT_EQ(kHost, request.headers.at("host"));
  // Members in byte order, compact, UTF-8 unescaped inside the JSON.
  EXPECT_EQ(R"({"event":"$identify","properties":{"$anon_id":"anon-42","$identified_id":"user-)"
            "\xc3\xa9"
            R"(","token":"0123456789abcdef0123456789abcdef"}})",
            Unescape(request.body.substr(5)));
  const auto records = winstub::testing::InternetRequests();
  // One recorded request also shows that the accepted message was not sent twice. The flags are
  // compared as a whole, so an added flag fails the test as much as a lost one.
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(static_cast<DWORD>(INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_AUTH |
                               INTERNET_FLAG_PRAGMA_NOCACHE),
            records[0].flags);
  EXPECT_EQ(INTERNET_DEFAULT_HTTPS_PORT, records[0].port);
  // The warning for an unresolved id contains "distinct id", so a count of 0 proves that the
  // stored value was found.
  EXPECT_EQ(0, log_.Count("distinct id"));
}

TEST_F(AnalyticsTest, IdentifyIsRefusedWithoutUserOrInstallationId) {
  {
    auto service = Make();
    // The warning is already logged once the service is constructed, before Identify is called.
    // The refusal afterwards follows from the same absent value.
    EXPECT_TRUE(log_.Contains(spdlog::level::warn, "Unable to resolve distinct id from registry."));
    EXPECT_FALSE(service->Identify(L"user"));
  }
  StoreDistinctId(L"anon");
  auto service = Make();
  EXPECT_FALSE(service->Identify(L""));
  // The service is destroyed before the server is checked, so the check does not run beside a live
  // sender.
  service.reset();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AnalyticsTest, EventsCarryTheirOwnMembers) {
  // No installation id is stored here: events take their distinct id from the user argument,
  // unlike Identify.
  auto service = Make();
  for (int type = 0; type <= 7; ++type) {
    service->TrackEvent(static_cast<MixPanelEventType>(type), L"u1", L"bundle", L"session", 42, L"b7", L"beta",
                        L"sig");
    // Waiting after each event keeps the arrival order equal to the type order, which lets
    // requests[type] be matched with names[type] below.
    ASSERT_TRUE(server_.WaitForRequests(type + 1));
  }
  const char* names[] = {"camera.app.connected",
                         "camera.app.disconnected",
                         "virtual_camera_installation_attempted",
                         "virtual_camera_installation_successful",
                         "virtual_camera_installation_cancelled",
                         "virtual_camera_installation_failed",
                         "virtual_camera_uninstallation_successful",
                         "virtual_camera_uninstallation_failed"};
  const auto requests = server_.requests();
  for (int type = 0; type <= 7; ++type) {
    const nlohmann::json message = Message(requests[type]);
    const nlohmann::json& p = message["properties"];
    EXPECT_EQ(names[type], message["event"]) << type;
    EXPECT_EQ("u1", p["$user_id"]);
    EXPECT_EQ("u1", p["distinct_id"]);
    EXPECT_EQ("orvik.windows.hybrid", p["app"]);
    EXPECT_EQ("hybrid", p["component"]);
    EXPECT_EQ("1.2.3", p["hybrid_version"]);
    EXPECT_EQ("Windows", p["$os"]);
    // Two tracks are sent side by side: this one comes from the service's constructor,
    // release_track from the TrackEvent argument.
    EXPECT_EQ("production", p["hybrid_release_track"]);
    EXPECT_EQ("beta", p["release_track"]);
    EXPECT_EQ(kToken, p["token"]);
    EXPECT_EQ("b7", p["build"]);
    EXPECT_TRUE(p["time"].is_string());
    const std::string id = p["$insert_id"];
    // 36 characters is the text form of a UUID: 32 hex digits and 4 hyphens. The next check
    // requires its hex letters to be upper case.
    EXPECT_EQ(36u, id.size());
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(type <= 1, p.contains("bundle_id") && p.contains("session_id")) << type;
    EXPECT_EQ(type == 1, p.contains("duration")) << type;
    if (type == 1) {
      // The duration is passed as the number 42 but travels as a JSON string.
      EXPECT_EQ("42", p["duration"]);
    }
    EXPECT_EQ(type == 5 || type == 7, p.contains("ErrorSignature")) << type;
  }
}

TEST_F(AnalyticsTest, RetryableAnswersAreSentElevenTimesWithGrowingDelays) {
  status_ = 503;
  auto service = Make(20ms);
  std::vector<std::chrono::steady_clock::time_point> times;
  std::mutex mutex;
  // Replaces the fixture's handler to note the time of each arrival. It runs outside the test's
  // thread, hence the mutex around times.
  server_.Serve("/track", [&](const LoopbackHttpServer::Request&) {
    std::lock_guard<std::mutex> lock(mutex);
    times.push_back(std::chrono::steady_clock::now());
    return LoopbackHttpServer::Response{503, "text/plain", "", {}};
  });
  service->TrackEvent(MixPanelEventType::VirtualCameraInstallationAttempted, L"u", L"", L"", 0, L"", L"", L"");
  ASSERT_TRUE(server_.WaitForRequests(11, 20000));
  std::this_thread::sleep_for(300ms);  // the bound is reached: no twelfth send follows
  EXPECT_EQ(11u, server_.requests().size());
  // This lock is held to the end of the test. That works because the handler is replaced below by
  // a fixed answer that does not take the mutex.
  std::lock_guard<std::mutex> lock(mutex);
  // Starts at 2 because no delay is demanded before the first retry. From then on the gap grows by
  // a step each time: times[2] - times[1] is at least 20 ms, times[10] - times[9] at least 180 ms,
  // 900 ms over all nine gaps.
  for (std::size_t i = 2; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], (i - 1) * 20ms) << i;

  // A final answer is sent once.
  server_.Serve("/track", LoopbackHttpServer::Response{400, "text/plain", "", {}});
  service->TrackEvent(MixPanelEventType::VirtualCameraInstallationAttempted, L"u", L"", L"", 0, L"", L"", L"");
  // The twelfth request is the new message, after the 11 sends of the first. The pause that
  // follows would let a wrong retry show up as a thirteenth.
  ASSERT_TRUE(server_.WaitForRequests(12));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(12u, server_.requests().size());
}

TEST_F(AnalyticsTest, DestructionDropsQueuedMessages) {
  std::atomic<bool> release{false};
  // Holds back the first answer until release is set, at most two seconds, so that later messages
  // pile up behind it in the service.
  server_.Serve("/track", [&](const LoopbackHttpServer::Request&) {
    orvik::testing::Eventually([&] { return release.load(); }, 2000ms);
    return LoopbackHttpServer::Response{200, "text/plain", "", {}};
  });
  auto service = Make();
  service->TrackEvent(MixPanelEventType::CameraAppConnected, L"u", L"b", L"s", 0, L"", L"", L"");
  ASSERT_TRUE(server_.WaitForRequests(0));
  // Watches the client's own record, since the server is still holding the answer. Once the first
  // request is under way, the three events below can only queue.
  ASSERT_TRUE(orvik::testing::Eventually([&] { return winstub::testing::InternetRequests().size() == 1; }, 5000ms));
  for (int i = 0; i < 3; ++i)
    service->TrackEvent(MixPanelEventType::CameraAppConnected, L"u", L"b", L"s", 0, L"", L"", L"");
  // The answer is released from another thread because the test's own thread is busy in reset().
  // The delay lets destruction begin while the first request is still open.
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    release = true;
  });
  service.reset();
  releaser.join();
  EXPECT_EQ(1u, server_.requests().size());
}

TEST_F(AnalyticsTest, UnknownEventTypeIsLoggedAndNotSent) {
  auto service = Make();
  // The known types run from 0 to 7. TrackEvent turns an unknown one into a log entry and does not
  // throw, while the static GetEventName throws.
  service->TrackEvent(static_cast<MixPanelEventType>(9), L"u", L"", L"", 0, L"", L"", L"");
  EXPECT_TRUE(log_.Contains(spdlog::level::err, "Unable to build MixPanel message: Unknown MixPanelEventType"));
  EXPECT_THROW(MixPanelService::GetEventName(static_cast<MixPanelEventType>(-1)), std::invalid_argument);
}

}  // namespace
}  // namespace orvik
