// The main context's values that the camera client's threads read while the main thread writes
// them; run under ThreadSanitizer (browser_threads_tsan_tests), where an unguarded read fails.
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "browser/app_settings.h"
#include "browser/camera_driver_link.h"
#include "browser/main_context_impl.h"
#include "include/cef_command_line.h"
#include "testing/scoped_known_folders.h"

namespace {

TEST(MainContextThreadsTest, CameraCallbacksReadTheBuildWhileTheMainThreadSetsIt) {
  orvik::testing::ScopedKnownFolders folders;
  orvik::AppSettings::ResetFilePathForTesting();
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString("x --use-native");
  auto context = std::make_unique<client::MainContextImpl>(line, true, "1.2.3", nullptr);
  client::CameraDriverLink* link = context->camera_driver_link();
  ASSERT_NE(link, nullptr);
  client::CameraDriverLink::StreamParams stream{};
  std::strcpy(stream.appId, "app");
  client::CameraDriverLink::SessionParams session{};

  std::thread camera([&] {
    // Connections and disconnections add the build and the release track to analytics, and the
    // idle status asks whether the context runs.
    for (int i = 0; i < 200; ++i) {
      link->OnCameraAppConnected(stream);
      link->OnCameraAppDisconnected(session);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    context->SetWebAppBuild("build " + std::to_string(i));
    context->SetWebAppReleaseTrack(i % 2 ? "beta" : "production");
  }
  camera.join();
  EXPECT_EQ(context->GetWebAppBuild(), "build 1999");
  orvik::AppSettings::ResetFilePathForTesting();
}

}  // namespace
