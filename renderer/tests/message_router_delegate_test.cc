#include <gtest/gtest.h>

#include "renderer/client_app_renderer.h"
#include "renderer/message_router_delegate.h"
#include "testing/cef_test_control.h"

namespace {

TEST(MessageRouterDelegateTest, SetsTheTestCrashKeysOnlyWithCrashReporting) {
  for (const bool enabled : {true, false}) {
    cef_testing::SetCrashReportingEnabled(enabled);
    cef_testing::ClearCrashKeys();
    CefRefPtr<client::MessageRouterDelegate> delegate = new client::MessageRouterDelegate();
    delegate->OnWebKitInitialized(nullptr);
    const std::vector<std::pair<std::string, std::string>> expected =
        enabled ? std::vector<std::pair<std::string, std::string>>{{"testkey_small1", "value1_small_renderer"},
                                                                   {"testkey_small2", "value2_small_renderer"},
                                                                   {"testkey_medium1", "value1_medium_renderer"},
                                                                   {"testkey_medium2", "value2_medium_renderer"},
                                                                   {"testkey_large1", "value1_large_renderer"},
                                                                   {"testkey_large2", "value2_large_renderer"}}
                : std::vector<std::pair<std::string, std::string>>{};
    EXPECT_EQ(cef_testing::CrashKeys(), expected) << enabled;
  }
  cef_testing::SetCrashReportingEnabled(false);
  cef_testing::ClearCrashKeys();
}

}  // namespace
