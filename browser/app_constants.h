// Named constants of the desktop application, shared by the browser and the renderer process.
// Narrow texts are UTF-8 (all plain ASCII); wide texts face Windows, the registry and HTTP calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvik {

namespace constants_detail {
template <std::size_t N>
struct FixedText {
  char data[N] = {};
};
// Joins two literals at compile time, for names that are built from others.
template <std::size_t A, std::size_t B>
constexpr FixedText<A + B - 1> Join(const char (&a)[A], const char (&b)[B]) {
  FixedText<A + B - 1> out;
  for (std::size_t i = 0; i + 1 < A; ++i) out.data[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out.data[A - 1 + i] = b[i];
  return out;
}
}  // namespace constants_detail

// Dictionary keys of the bridge records.
inline constexpr char kAppCapabilitiesKey[] = "appCapabilities";
inline constexpr char kAppWindowsKey[] = "appWindows";
inline constexpr char kVirtualCameraKey[] = "virtualCamera";
inline constexpr char kNativeSegKey[] = "nativeSeg";
inline constexpr char kSupportsWebMiniRemoteKey[] = "supportsWebMiniRemote";
inline constexpr char kCameraKey[] = "camera";
inline constexpr char kMicrophoneKey[] = "microphone";
inline constexpr char kHardwareInfoKey[] = "hardwareInfo";
inline constexpr char kAuthorizationKey[] = "authorization";
inline constexpr char kRawStateKey[] = "rawState";
inline constexpr char kDescriptionKey[] = "description";
inline constexpr char kAdditionalInfoKey[] = "additionalInfo";
inline constexpr char kCpuArchKey[] = "cpuArch";
inline constexpr char kCpuCoresKey[] = "cpuCores";
inline constexpr char kGpuNameKey[] = "gpuName";
inline constexpr char kMemoryKey[] = "memory";
inline constexpr char kModelKey[] = "model";
inline constexpr char kOsKey[] = "os";
inline constexpr char kOsVersionKey[] = "osVersion";
inline constexpr char kMainAppWindowKey[] = "mainAppWindow";
inline constexpr char kIsFloatingKey[] = "isFloating";
inline constexpr char kStateKey[] = "state";
inline constexpr char kClientsKey[] = "clients";
inline constexpr char kMajorKey[] = "major";
inline constexpr char kMinorKey[] = "minor";
inline constexpr char kPatchKey[] = "patch";

// Member and callback names of the page API.
inline constexpr char kApiVersionName[] = "apiVersion";
inline constexpr char kCapabilitiesName[] = "capabilities";
inline constexpr char kWindowsName[] = "windows";
inline constexpr char kAuthorizeName[] = "authorize";
inline constexpr char kInstallName[] = "install";
inline constexpr char kUninstallName[] = "uninstall";
inline constexpr char kRequestRebootName[] = "requestReboot";
inline constexpr char kRequestRelaunchName[] = "requestRelaunch";
inline constexpr char kResizeToName[] = "resizeTo";
inline constexpr char kSetAuthorizationChangeCallbackName[] = "setAuthorizationChangeCallback";
inline constexpr auto kCameraAuthorizationCallbackNameText =
    constants_detail::Join(kSetAuthorizationChangeCallbackName, "Camera");
inline constexpr auto kMicrophoneAuthorizationCallbackNameText =
    constants_detail::Join(kSetAuthorizationChangeCallbackName, "Microphone");
inline constexpr const char* kCameraAuthorizationCallbackName =
    kCameraAuthorizationCallbackNameText.data;
inline constexpr const char* kMicrophoneAuthorizationCallbackName =
    kMicrophoneAuthorizationCallbackNameText.data;
inline constexpr char kSetStateChangeCallbackName[] = "setStateChangeCallback";
inline constexpr char kSetClientsChangeCallbackName[] = "setClientsChangeCallback";
inline constexpr char kSetTitlebarButtonClickedCallbackName[] = "setTitlebarButtonClickedCallback";
inline constexpr char kOnAfterSupportViewOpenedName[] = "onAfterVirtualCameraSupportViewOpened";
inline constexpr char kOnBeforeSupportViewClosesName[] = "onBeforeVirtualCameraSupportViewCloses";

// Bridge message names kept among the constants.
inline constexpr char kSupportViewDidAppearMessage[] =
    "TitlebarButton.VirtualCameraSupportViewDidAppear";
inline constexpr char kSupportViewWillDisappearMessage[] =
    "TitlebarButton.VirtualCameraSupportViewWillDisappear";

// Internal page addresses; those ending in a query key get their value appended.
inline constexpr char kInternalOrigin[] = "http://orvik-client/";
inline constexpr char kApiTesterUrl[] = "http://orvik-client/hybrid-api-tester/index.html";
inline constexpr char kMiniRemoteUrlPrefix[] = "http://orvik-client/mini-remote/index.html?theme=";
inline constexpr char kOfflinePageUrlPrefix[] = "http://orvik-client/offline/index.html?home=";
inline constexpr char kScreenSharePickerUrlPrefix[] = "http://orvik-client/screenshare/index.html?id=";
inline constexpr char kStreamDeckPromptUrlPrefix[] =
    "http://orvik-client/streamdeck/index.html?theme=";
inline constexpr char kBroadcastWindowUrl[] = "about:blank#broadcast";
inline constexpr char kRemotePageName[] = "remote.html";
inline constexpr char kLocalhostUrl[] = "http://localhost";

// Data folder and file names; each begins with one backslash and is appended to a folder path.
inline constexpr wchar_t kAppDataFolderName[] = L"\\orvik-desktop";
inline constexpr wchar_t kCacheFolderName[] = L"\\cache";
inline constexpr wchar_t kLogsFolderName[] = L"\\logs";
inline constexpr wchar_t kActivityLogFileName[] = L"\\ActivityLog.log";
inline constexpr wchar_t kCrashDatabaseFolderName[] = L"\\.sentry-native";
inline constexpr wchar_t kDriverClientLogFileName[] = L"\\orvikDriverClient.log";
inline constexpr wchar_t kDriverNotifierLogFileName[] = L"\\orvikDriverNotifier.log";
inline constexpr wchar_t kServiceConnectorLogFileName[] = L"\\orvikServiceConnector.log";
inline constexpr wchar_t kSystemReportFileName[] = L"\\SystemReport.log";
inline constexpr wchar_t kSettingsFolderName[] = L"\\settings";
inline constexpr wchar_t kSettingsFileName[] = L"\\settings.json";

// Outside HTTP services.
inline constexpr wchar_t kHttpUserAgent[] = L"Mozilla/5.0";
inline constexpr wchar_t kWebAppLinksPath[] = L"/public/webapp/links/";
inline constexpr wchar_t kUpdatePathPrefix[] = L"windows-hybrid";
inline constexpr wchar_t kBuildInfoFileName[] = L"build-info.json";
inline constexpr wchar_t kAnalyticsTrackPath[] = L"/track?ip=1";
inline constexpr wchar_t kAnalyticsMethod[] = L"POST";
inline constexpr wchar_t kAnalyticsAcceptType[] = L"text/plain";
inline constexpr wchar_t kAnalyticsContentTypeHeader[] =
    L"Content-Type:application/x-www-form-urlencoded\r\n";
inline constexpr wchar_t kAnalyticsOsName[] = L"Windows";
inline constexpr wchar_t kAnalyticsAppName[] = L"orvik.windows.hybrid";
inline constexpr wchar_t kAnalyticsComponentName[] = L"hybrid";
inline constexpr wchar_t kUserIdRegistryKey[] = L"Software\\OrvikDesktop";
inline constexpr wchar_t kUserIdRegistryValue[] = L"UserUUID";

// A value supplied by the deployment rather than written into the program: the environment
// variable `variable` when set, else the value the build was configured with (empty by default).
template <typename Char>
class DeploymentSetting {
 public:
  using String = std::basic_string<Char>;
  constexpr DeploymentSetting(const char* variable, const char* build_value)
      : variable_(variable), build_value_(build_value) {}
  String value() const;
  operator String() const { return value(); }
  const char* variable() const { return variable_; }

 private:
  const char* variable_;
  const char* build_value_;
};
extern template class DeploymentSetting<char>;
extern template class DeploymentSetting<wchar_t>;

// The web application's host followed by "/talk", without scheme.
extern const DeploymentSetting<char> kWebAppTalkAddress;
extern const DeploymentSetting<wchar_t> kApiServerHost;
extern const DeploymentSetting<wchar_t> kUpdateServerHost;
// The signer name an installer's certificate must carry.
extern const DeploymentSetting<wchar_t> kUpdatePublisherName;
extern const DeploymentSetting<wchar_t> kAnalyticsHost;
// 32 lower-case hexadecimal characters.
extern const DeploymentSetting<wchar_t> kAnalyticsProjectToken;

// Analytics event names, selected by `MixPanelEventType` value 0 to 7.
inline constexpr char kEventCameraAppConnected[] = "camera.app.connected";
inline constexpr char kEventCameraAppDisconnected[] = "camera.app.disconnected";
inline constexpr char kEventInstallationAttempted[] = "virtual_camera_installation_attempted";
inline constexpr char kEventInstallationSuccessful[] = "virtual_camera_installation_successful";
inline constexpr char kEventInstallationCancelled[] = "virtual_camera_installation_cancelled";
inline constexpr char kEventInstallationFailed[] = "virtual_camera_installation_failed";
inline constexpr char kEventUninstallationSuccessful[] = "virtual_camera_uninstallation_successful";
inline constexpr char kEventUninstallationFailed[] = "virtual_camera_uninstallation_failed";

// Properties the web application reports through "propertyChanged".
inline constexpr wchar_t kThemeProperty[] = L"theme";
inline constexpr wchar_t kUserIdProperty[] = L"userId";
inline constexpr wchar_t kUserEmailProperty[] = L"userEmail";
inline constexpr wchar_t kLightThemeName[] = L"light";

// Single instance.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"orvik_desktop_mutex";
inline constexpr wchar_t kMainWindowTitle[] = L"orvik";

// Other texts.
inline constexpr char kWebMiniRemoteFeature[] = "web_mini_remote";
inline constexpr char kDeepLinkPrefix[] = "orvik-hybrid:";
// Release channel this build was made for; input of the release-track selection.
inline constexpr char kBuildChannel[] = "prod";

// Presenter-effect icons: identifier i names image i (a PNG data address).
inline constexpr std::array<const char*, 7> kEffectIconIds = {
    "2c05939a-2361-405f-94d2-7e5db2c13e4a", "5ae6964b-d233-45c4-a02b-76c199b708a1",
    "95d0015d-880e-469b-b347-acd9d0c19743", "857fb303-8fcf-4499-97d8-dcba9213ac73",
    "07565ed2-4229-4da5-a319-a9d18c185ec3", "22228387-db83-41b2-8f57-8fab8052e398",
    "e9ad75a9-dae2-4b11-8ae0-27c9490fc04b",
};
extern const std::array<const char*, 7> kEffectIcons;

}  // namespace orvik
