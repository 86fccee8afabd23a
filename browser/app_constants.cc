/*
 * Supplies the deployment's host names, signer name and analytics token as narrow or wide text.
 * Each setting holds two pointers, a variable name and the build's literal, and looks up the
 * environment whenever its value is asked for, so a later change of the variable is seen.
 */
#include "browser/app_constants.h"

#include <cstdlib>

#include "browser/util.h"

#ifndef ORVIK_WEB_APP_TALK_ADDRESS
#define ORVIK_WEB_APP_TALK_ADDRESS ""
#endif
#ifndef ORVIK_API_SERVER_HOST
#define ORVIK_API_SERVER_HOST ""
#endif
#ifndef ORVIK_UPDATE_SERVER_HOST
#define ORVIK_UPDATE_SERVER_HOST ""
#endif
#ifndef ORVIK_UPDATE_PUBLISHER_NAME
#define ORVIK_UPDATE_PUBLISHER_NAME ""
#endif
#ifndef ORVIK_ANALYTICS_HOST
#define ORVIK_ANALYTICS_HOST ""
#endif
#ifndef ORVIK_ANALYTICS_PROJECT_TOKEN
#define ORVIK_ANALYTICS_PROJECT_TOKEN ""
#endif

namespace orvik {

// Join overwrites the first literal's terminating zero, and these checks stop the build if a
// joined name comes out different.
static_assert(std::string_view(kCameraAuthorizationCallbackNameText.data) ==
              "setAuthorizationChangeCallbackCamera");
static_assert(std::string_view(kMicrophoneAuthorizationCallbackNameText.data) ==
              "setAuthorizationChangeCallbackMicrophone");

template <typename Char>
typename DeploymentSetting<Char>::String DeploymentSetting<Char>::value() const {
  // Only a null result falls back to the build value; a variable set to empty text still wins.
  const char* from_environment = std::getenv(variable_);
  std::string text = from_environment ? from_environment : build_value_;
  if constexpr (std::is_same_v<Char, char>) {
    return text;
  } else {
    try {
      return Utf8ToWide(text);
    } catch (const ConversionError&) {
      // Text that fails conversion reads as empty, so callers cannot tell it from a setting left
      // blank.
      return {};
    }
  }
}

template class DeploymentSetting<char>;
template class DeploymentSetting<wchar_t>;

const DeploymentSetting<char> kWebAppTalkAddress{"ORVIK_WEB_APP_TALK_ADDRESS",
                                                 ORVIK_WEB_APP_TALK_ADDRESS};
const DeploymentSetting<wchar_t> kApiServerHost{"ORVIK_API_SERVER_HOST", ORVIK_API_SERVER_HOST};
const DeploymentSetting<wchar_t> kUpdateServerHost{"ORVIK_UPDATE_SERVER_HOST",
                                                   ORVIK_UPDATE_SERVER_HOST};
const DeploymentSetting<wchar_t> kUpdatePublisherName{"ORVIK_UPDATE_PUBLISHER_NAME",
                                                      ORVIK_UPDATE_PUBLISHER_NAME};
const DeploymentSetting<wchar_t> kAnalyticsHost{"ORVIK_ANALYTICS_HOST", ORVIK_ANALYTICS_HOST};
const DeploymentSetting<wchar_t> kAnalyticsProjectToken{"ORVIK_ANALYTICS_PROJECT_TOKEN",
                                                        ORVIK_ANALYTICS_PROJECT_TOKEN};

}  // namespace orvik
