/*
 * Turns a call of one of these window functions into a process message for the browser process.
 * Execute finds the calling browser through the current V8 context, picks a branch by function
 * name and fills the message's argument list by position. The receiver must read the same
 * positions and types. Nothing comes back to the page: no return value or exception is set.
 */
#include "renderer/control_message_handler.h"

#include "browser/bridge_messages.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "renderer/v8_arguments.h"

namespace client {

bool ControlMessageHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                                    const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
                                    CefString& /*exception*/) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context) return false;
  CefRefPtr<CefBrowser> browser = context->GetBrowser();
  if (!browser) return false;

  const std::string function = name.ToString();
  CefRefPtr<CefProcessMessage> message;
  // Stores the new message in the outer variable and returns its own argument list, so values set
  // on the result travel with the message.
  auto make = [&](const char* message_name) {
    message = CefProcessMessage::Create(message_name);
    return message->GetArgumentList();
  };
  if (function == bridge::kSendOrvikControlMessage) {
    make(bridge::kSendOrvikControlMessage)->SetString(0, ArgumentAt(arguments, 0)->GetStringValue());
  } else if (function == bridge::kMiniRemoteClosed) {
    make(bridge::kMiniRemoteClosed);
  } else if (function == bridge::kMiniRemoteOpen) {
    make(bridge::kMiniRemoteOpen)->SetInt(0, browser->GetIdentifier());
  } else if (function == bridge::kMiniRemoteSaveState) {
    CefRefPtr<CefListValue> args = make(bridge::kMiniRemoteSaveState);
    args->SetInt(0, TruncatedInt(ArgumentAt(arguments, 0)->GetDoubleValue()));
    args->SetBool(1, ArgumentAt(arguments, 1)->GetBoolValue());
  } else if (function == bridge::kGetSpeakerNotes) {
    make(bridge::kGetSpeakerNotes)->SetString(0, ArgumentAt(arguments, 0)->GetStringValue());
  } else if (function == bridge::kSetSpeakerNotes) {
    CefRefPtr<CefListValue> args = make(bridge::kSetSpeakerNotes);
    args->SetString(0, ArgumentAt(arguments, 0)->GetStringValue());
    args->SetString(1, ArgumentAt(arguments, 1)->GetStringValue());
  } else if (function == bridge::kSetMinimumMiniRemoteSize) {
    CefRefPtr<CefListValue> args = make(bridge::kSetMinimumMiniRemoteSize);
    args->SetInt(0, ArgumentAt(arguments, 0)->GetIntValue());
    args->SetInt(1, ArgumentAt(arguments, 1)->GetIntValue());
  } else if (function == bridge::kAdjustHeight) {
    make(bridge::kAdjustHeight)->SetInt(0, ArgumentAt(arguments, 0)->GetIntValue());
  } else if (function == "notifyToggleBroadcastMode") {
    // The message name comes from a separate constant here; in the other branches it is the
    // function name.
    make(bridge::kToggleBroadcastMode);
  } else {
    return false;
  }
  // A call from a subframe also leaves through the main frame. Without a main frame the message is
  // dropped, yet the call counts as handled.
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->SendProcessMessage(PID_BROWSER, message);
  return true;
}

}  // namespace client
