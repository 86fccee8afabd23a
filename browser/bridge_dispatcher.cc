/*
 * Routes process messages from pages to the application's targets. A message goes to the message
 * router first, then to the focus report, then through a check of its name and of the sending
 * frame's origin, and last down a chain of name comparisons that ends at the first match. Replies
 * are new process messages sent to a browser's main frame. The result does not say whether work
 * was done: several branches act and still return false, so each branch's value has to be kept as
 * it is.
 */
#include "browser/bridge_dispatcher.h"

#include <string>

#include "browser/app_constants.h"
#include "browser/bridge_messages.h"
#include "browser/bridge_origin.h"
#include "browser/bridge_records.h"
#include "browser/bridge_targets.h"
#include "browser/main_context.h"
#include "browser/native_callback_registry.h"
#include "include/base/cef_logging.h"
#include "include/cef_frame_origin.h"

namespace client {

namespace {

using namespace bridge;

// Replies go to the main frame even when a subframe sent the request. Without a browser or main
// frame the message is dropped silently.
void SendToMainFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefFrame> main_frame = browser ? browser->GetMainFrame() : nullptr;
  if (main_frame) main_frame->SendProcessMessage(PID_RENDERER, message);
}

bool IsKnownName(const std::string& name) {
  for (const char* known : kPageToBrowserMessages)
    if (name == known) return true;
  return false;
}

// The frame that sent the message, or the browser's main frame when none is given.
CefRefPtr<CefFrame> Sender(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  // frame is a by-value copy, so the fallback does not change the caller's reference. The result
  // is still null when both arguments are.
  if (!frame && browser) frame = browser->GetMainFrame();
  return frame;
}

}  // namespace

// Judges the security origin rather than the frame's URL, since a sandboxed document can show the
// application's address with an opaque origin. A null frame is refused.
bool IsBridgeFrame(CefRefPtr<CefFrame> frame, std::string_view app_url) {
  return frame && IsBridgeOrigin(CefFrameSecurityOrigin(frame).ToString(), app_url);
}

bool DispatchBridgeMessage(CefRefPtr<CefMessageRouterBrowserSide> router, bool& editable_focused,
                           CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  return DispatchBridgeMessage(DefaultBridgeTargets(), router, editable_focused, browser, frame, source_process,
                               message);
}

bool DispatchBridgeMessage(BridgeTargets& targets, CefRefPtr<CefMessageRouterBrowserSide> router,
                           bool& editable_focused, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  if (!message) return false;
  // The router has to see the message first: names outside the bridge's list end at the name check
  // below and would never reach it.
  if (router && router->OnProcessMessageReceived(browser, frame, source_process, message)) return true;

  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();

  // Handled ahead of the origin check, so the flag follows focus in a page of any origin.
  if (name == kFocusedNodeChanged) {
    editable_focused = args->GetBool(0);
    return true;
  }
  // Unknown names leave here quietly; the warning below is kept for bridge names from a refused
  // origin.
  if (!IsKnownName(name)) return false;

  CefRefPtr<CefFrame> sender = Sender(browser, frame);
  // A null sender fails this check too and is logged as an unknown frame.
  if (!IsBridgeFrame(sender, targets.GetMainUrl())) {
    const std::string url = sender ? sender->GetURL().ToString() : std::string();
    LOG(WARNING) << "Bridge message " << name << " refused from " << (url.empty() ? "an unknown frame" : url);
    return false;
  }

  if (name == kGetAppCapabilities) {
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(kReportAppCapabilities);
    reply->GetArgumentList()->SetDictionary(0, targets.GetAppCapabilities().ToDictionary());
    SendToMainFrame(browser, reply);
    return false;
  }
  if (name == kGetScreenshareMedia) {
    const int id = args->GetInt(0);
    // With id 7 and a theme named dark, the address is the prefix followed by 7&theme=dark. The
    // page is asked to open it through the launch message.
    const std::string address =
        std::string(orvik::kScreenSharePickerUrlPrefix) + std::to_string(id) + "&theme=" + targets.GetThemeName();
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(kLaunchUrl);
    reply->GetArgumentList()->SetString(0, address);
    reply->GetArgumentList()->SetString(1, kScreenSharePickerFeatures);
    SendToMainFrame(browser, reply);
    return false;
  }
  if (name == kEnumerateScreenshareMedia) {
    // The integer in argument 0 is passed last, after the two flags from arguments 1 and 2.
    targets.EnumerateScreenshareSources(browser, args->GetBool(1), args->GetBool(2), args->GetInt(0));
    return false;
  }
  if (name == kScreenshareMediaSelected) {
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(kGetScreenshareMediaSuccess);
    CefRefPtr<CefListValue> out = reply->GetArgumentList();
    out->SetBool(0, true);
    // The selection's arguments move up to make room: integer 0 goes to slot 1, and strings 1 to 3
    // go to slots 3 to 5, behind the success flag and the fixed type.
    out->SetInt(1, args->GetInt(0));
    out->SetString(2, kScreenShareDesktopType);
    out->SetString(3, args->GetString(1));
    out->SetString(4, args->GetString(2));
    out->SetString(5, args->GetString(3));
    // The answer goes to the main window's browser, not to the one that sent the selection.
    SendToMainFrame(targets.GetMainWindowBrowser(), reply);
    return false;
  }
  if (name == kNativeCallback) {
    const CefString id = args->GetString(0);
    const CefString result = args->GetString(1);
    // Stream Deck gets the result before the mini remote test, so it is told even when there is no
    // mini remote. The pending script result is completed only past that test.
    targets.StreamDeckNativeCallback(browser, id, result);
    if (!targets.HasMiniRemote()) return false;
    targets.OnNativeResponse(id, result);
    targets.CompleteScriptResult(browser, id.ToWString(), result.ToWString());
    return false;
  }
  if (name == kPropertyChanged) {
    const CefString property = args->GetString(0);
    CefRefPtr<CefValue> value = args->GetValue(1);
    targets.StreamDeckPropertyChanged(browser, property, value);
    // The result depends on the mini remote: false without one, true once both of its property
    // handlers have run.
    if (!targets.HasMiniRemote()) return false;
    targets.OnMainPropertyChanged(property, value);
    targets.OnPropertyChanged(property, value);
    return true;
  }
  if (name == kBridgeInitialized) {
    const CefString build = args->GetString(0);
    targets.SetWebAppBuild(build.ToString());
    const CefString theme = args->GetString(1);
    CefString release_track;
    // The release track and the feature list are optional trailing arguments. With two arguments,
    // the stored track and features stay untouched and the notifications below receive an empty
    // track.
    if (args->GetSize() >= 3) {
      release_track = args->GetString(2);
      targets.SetWebAppReleaseTrack(release_track.ToString());
    }
    if (args->GetSize() >= 4) targets.SetWebAppFeatures(ListToStdStrings(args->GetList(3)));
    targets.StreamDeckBridgeInitialized(browser, build, theme, release_track);
    targets.OnWebAppInitialized(browser, build, theme, release_track);
    return false;
  }
  if (name == kSendOrvikControlMessage) {
    if (!targets.HasMiniRemote()) return false;
    return targets.ExecuteInMainApp(args->GetString(0).ToString());
  }
  // These seven names share one mini remote test. The last branch has no comparison of its own, so
  // a name added to this condition without a branch would be carried out as a height change.
  if (name == kMiniRemoteOpen || name == kMiniRemoteClosed || name == kMiniRemoteSaveState ||
      name == kGetSpeakerNotes || name == kSetSpeakerNotes || name == kSetMinimumMiniRemoteSize ||
      name == kAdjustHeight) {
    if (!targets.HasMiniRemote()) return false;
    if (name == kMiniRemoteOpen) {
      targets.OnRemoteOpened(args->GetInt(0));
    } else if (name == kMiniRemoteClosed) {
      targets.OnRemoteClosed();
    } else if (name == kMiniRemoteSaveState) {
      targets.SaveState(args->GetInt(0), args->GetBool(1));
    } else if (name == kGetSpeakerNotes) {
      targets.GetSpeakerNotes(args->GetString(0).ToString());
    } else if (name == kSetSpeakerNotes) {
      targets.SetSpeakerNotes(args->GetString(0).ToString(), args->GetString(1).ToString());
    } else if (name == kSetMinimumMiniRemoteSize) {
      targets.SetMiniRemoteMinimumSize(args->GetInt(0), args->GetInt(1));
    } else {
      targets.AdjustHeight(args->GetInt(0));
    }
    return true;
  }
  if (name == kToggleBroadcastMode) {
    targets.ToggleBroadcastWindow();
    return false;
  }
  if (name == kShowMiniRemote) {
    // Stream Deck is told whether or not a mini remote exists, and the message counts as handled
    // either way.
    targets.StreamDeckShowMiniRemote(browser);
    if (targets.HasMiniRemote()) targets.OpenRemote();
    return true;
  }
  if (name == kHideMiniRemote) {
    targets.StreamDeckHideMiniRemote(browser);
    if (targets.HasMiniRemote()) targets.CloseRemote();
    return true;
  }
  if (name == kEnterBroadcastMode) {
    targets.StreamDeckEnterBroadcastMode(browser);
    return true;
  }
  if (name == kExitBroadcastMode) {
    targets.StreamDeckExitBroadcastMode(browser);
    return true;
  }
  if (name == kStageRenderingStarted) {
    targets.StreamDeckStageRenderingStarted(browser);
    return true;
  }
  if (name == kStageRenderingStopped) {
    targets.StreamDeckStageRenderingStopped(browser);
    return true;
  }
  if (name == kStreamDeckPromptAskChanged) {
    targets.SetShowStreamDeckPrompt(args->GetBool(0));
    return false;
  }
  if (name == kResizeTo) {
    // The window is found by the sending browser's identifier, so a page resizes its own window;
    // without a browser nothing happens.
    if (browser) targets.ResizeWindow(browser->GetIdentifier(), args->GetInt(0), args->GetInt(1));
    return false;
  }
  if (name == kSetMinimumSize) {
    if (browser) targets.SetWindowMinimumSize(browser->GetIdentifier(), args->GetInt(0), args->GetInt(1));
    return false;
  }
  if (name == kVirtualCameraInstall) {
    targets.InstallVirtualCamera();
    return false;
  }
  if (name == kVirtualCameraUninstall) {
    targets.UninstallVirtualCamera();
    return false;
  }
  if (name == orvik::kSupportViewDidAppearMessage) {
    targets.OnCameraSupportViewDidAppear();
    return false;
  }
  if (name == orvik::kSupportViewWillDisappearMessage) {
    targets.OnCameraSupportViewWillDisappear();
    return false;
  }
  // Recognised and not acted on: relaunch, reboot, the main window's size and floating
  // requests, and the three authorization requests.
  return false;
}

void EndBridgeEvaluations(CefRefPtr<CefBrowser> browser) {
  MainContext* context = MainContext::Get();
  if (!browser || !context) return;
  // Evaluations are ended by browser identifier, so those of other browsers stay pending. During
  // shutdown the context or the registry may already be gone.
  if (auto registry = context->GetPendingScriptResults()) registry->EndEvaluations(browser->GetIdentifier());
}

}  // namespace client
