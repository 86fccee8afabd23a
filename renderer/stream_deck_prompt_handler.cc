/*
 * Forwards the prompt page's answer to the browser process as one boolean, under the same name as
 * the page's function.
 */
#include "renderer/stream_deck_prompt_handler.h"

#include "browser/bridge_messages.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "renderer/v8_arguments.h"

namespace client {

bool StreamDeckPromptHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                                      const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
                                      CefString& /*exception*/) {
  if (name.ToString() != bridge::kStreamDeckPromptAskChanged) return false;
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  // Without a context or a browser there is no frame to send through, and the call is reported as
  // not handled.
  if (!context) return false;
  CefRefPtr<CefBrowser> browser = context->GetBrowser();
  if (!browser) return false;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge::kStreamDeckPromptAskChanged);
  // The page's value is read as a boolean before it is sent.
  message->GetArgumentList()->SetBool(0, ArgumentAt(arguments, 0)->GetBoolValue());
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->SendProcessMessage(PID_BROWSER, message);
  return true;
}

}  // namespace client
