// Names of the bridge's process messages in both directions, shared by the browser-side
// dispatcher and the renderer. Names are compared whole and case-sensitively.
#pragma once

#include <array>

#include "browser/app_constants.h"

namespace client::bridge {

// Page to browser.
inline constexpr char kFocusedNodeChanged[] = "ClientRenderer.FocusedNodeChanged";
// Answered with kReportAppCapabilities. A new name in this group must also be added to
// kPageToBrowserMessages, or the dispatcher ignores it. The array's size has to match its entries:
// a size too large leaves null pointers at the end, which the dispatcher's string comparison must
// not meet.
inline constexpr char kGetAppCapabilities[] = "getAppCapabilities";
// Argument 0 is an integer id that becomes part of the picker's address. The reply is kLaunchUrl,
// not the success message.
inline constexpr char kGetScreenshareMedia[] = "getScreenshareMedia";
// Argument 0 is an integer, arguments 1 and 2 are flags; all three go to the source enumeration.
inline constexpr char kEnumerateScreenshareMedia[] = "enumerateScreenshareMedia";
// Argument 0 is an integer and 1 to 3 are strings. They are passed on in
// kGetScreenshareMediaSuccess to the main window's page.
inline constexpr char kScreenshareMediaSelected[] = "screenshareMediaSelected";
// Argument 0 is the id of the call being answered, argument 1 its result, both strings.
inline constexpr char kNativeCallback[] = "nativeCallback";
// Argument 0 is the property's name. Argument 1 is passed on as a generic value, so it may be of
// any type.
inline constexpr char kPropertyChanged[] = "propertyChanged";
// Arguments in order: build, theme, then optionally the release track and a list of features. The
// dispatcher tells by the argument count which are present, so the features cannot be sent without
// a track before them.
inline constexpr char kBridgeInitialized[] = "bridgeInitialized";
// Argument 0 is a string run in the main application, and only while there is a mini remote.
inline constexpr char kSendOrvikControlMessage[] = "sendOrvikControlMessage";
inline constexpr char kMiniRemoteOpen[] = "miniRemoteOpen";
inline constexpr char kMiniRemoteClosed[] = "miniRemoteClosed";
// Argument 0 is an integer, argument 1 a flag.
inline constexpr char kMiniRemoteSaveState[] = "miniRemoteSaveState";
inline constexpr char kGetSpeakerNotes[] = "getSpeakerNotes";
// Takes two strings, where kGetSpeakerNotes takes only the first.
inline constexpr char kSetSpeakerNotes[] = "setSpeakerNotes";
// Concerns the mini remote; kSetMinimumSize is the counterpart for the sending browser's own
// window. Both take two integers.
inline constexpr char kSetMinimumMiniRemoteSize[] = "setMinimumMiniRemoteSize";
inline constexpr char kAdjustHeight[] = "adjustHeight";
inline constexpr char kToggleBroadcastMode[] = "toggleBroadcastMode";
inline constexpr char kShowMiniRemote[] = "showMiniRemote";
inline constexpr char kHideMiniRemote[] = "hideMiniRemote";
inline constexpr char kEnterBroadcastMode[] = "enterBroadcastMode";
inline constexpr char kExitBroadcastMode[] = "exitBroadcastMode";
inline constexpr char kStageRenderingStarted[] = "stageRenderingStarted";
inline constexpr char kStageRenderingStopped[] = "stageRenderingStopped";
// Argument 0 is the flag for showing the Stream Deck prompt.
inline constexpr char kStreamDeckPromptAskChanged[] = "streamDeckPromptAskChanged";
inline constexpr char kResizeTo[] = "resizeTo";
inline constexpr char kSetMinimumSize[] = "setMinimumSize";
// Listed as a known name, so it passes the name check, but no branch of the dispatcher handles it.
inline constexpr char kRequestRelaunch[] = "AppCapabilities.RequestRelaunch";
inline constexpr char kRequestReboot[] = "AppCapabilities.RequestReboot";
inline constexpr char kMainAppWindowResizeTo[] = "MainAppWindow.ResizeTo";
inline constexpr char kMainAppWindowSetIsFloatingTo[] = "MainAppWindow.SetIsFloatingTo";
inline constexpr char kCameraAuthorize[] = "Camera.Authorize";
inline constexpr char kMicrophoneAuthorize[] = "Microphone.Authorize";
inline constexpr char kVirtualCameraAuthorize[] = "VirtualCamera.Authorize";
inline constexpr char kVirtualCameraInstall[] = "VirtualCamera.Install";
inline constexpr char kVirtualCameraUninstall[] = "VirtualCamera.Uninstall";

// Browser to page.
inline constexpr char kReportAppCapabilities[] = "reportAppCapabilities";
inline constexpr char kReportAppWindows[] = "reportAppWindows";
inline constexpr char kReportVirtualCamera[] = "reportVirtualCamera";
inline constexpr char kReportTitlebarButtonClicked[] = "reportTitlebarButtonClicked";
// Argument 0 is the address to open, argument 1 the window features as a string.
inline constexpr char kLaunchUrl[] = "launch_url";
inline constexpr char kLoginMessage[] = "login_message";
inline constexpr char kJoinMeetingMessage[] = "join_meeting_message";
inline constexpr char kImportTemplateMessage[] = "import_template_message";
inline constexpr char kLaunchRecordingForEditMessage[] = "launch_recording_for_edit_message";
inline constexpr char kCameraAppConnected[] = "camera_app_connected";
inline constexpr char kCameraAppDisconnected[] = "camera_app_disconnected";
// Six arguments: a success flag, the integer from the selection, the kind of source, then the
// selection's three strings.
inline constexpr char kGetScreenshareMediaSuccess[] = "getScreenshareMedia_success";
inline constexpr char kEnumerateScreenshareMediaSuccess[] = "enumerateScreenshareMedia_success";
inline constexpr char kExecuteJavascript[] = "execute_javascript";
inline constexpr char kMiniRemotePropertyUpdate[] = "mini_remote_property_update";
inline constexpr char kGetWebAppVersion[] = "getWebAppVersion";

// The source picker's window features, and the picker's kind of answer.
inline constexpr char kScreenSharePickerFeatures[] = "width=659,height=629";
// Sent as the kind of source for every selection, whichever source was picked.
inline constexpr char kScreenShareDesktopType[] = "desktop";

// Every page-to-browser name, in the dispatcher's order.
inline constexpr std::array<const char*, 37> kPageToBrowserMessages = {
    kFocusedNodeChanged,     kGetAppCapabilities,       kGetScreenshareMedia,
    kEnumerateScreenshareMedia, kScreenshareMediaSelected, kNativeCallback,
    kPropertyChanged,        kBridgeInitialized,        kSendOrvikControlMessage,
    kMiniRemoteOpen,         kMiniRemoteClosed,         kMiniRemoteSaveState,
    kGetSpeakerNotes,        kSetSpeakerNotes,          kSetMinimumMiniRemoteSize,
    kAdjustHeight,           kToggleBroadcastMode,      kShowMiniRemote,
    kHideMiniRemote,         kEnterBroadcastMode,       kExitBroadcastMode,
    kStageRenderingStarted,  kStageRenderingStopped,    kStreamDeckPromptAskChanged,
    kResizeTo,               kSetMinimumSize,           kRequestRelaunch,
    kRequestReboot,          kMainAppWindowResizeTo,    kMainAppWindowSetIsFloatingTo,
    kCameraAuthorize,        kMicrophoneAuthorize,      kVirtualCameraInstall,
    kVirtualCameraUninstall, kVirtualCameraAuthorize,   orvik::kSupportViewDidAppearMessage,
    orvik::kSupportViewWillDisappearMessage,
};

// Every browser-to-page name.
inline constexpr std::array<const char*, 16> kBrowserToPageMessages = {
    kReportAppCapabilities,      kReportAppWindows,        kReportVirtualCamera,
    kReportTitlebarButtonClicked, kLaunchUrl,              kLoginMessage,
    kJoinMeetingMessage,         kImportTemplateMessage,   kLaunchRecordingForEditMessage,
    kCameraAppConnected,         kCameraAppDisconnected,   kGetScreenshareMediaSuccess,
    kEnumerateScreenshareMediaSuccess, kExecuteJavascript, kMiniRemotePropertyUpdate,
    kGetWebAppVersion,
};

}  // namespace client::bridge
