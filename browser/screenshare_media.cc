#include "browser/screenshare_media.h"

#include "browser/bridge_messages.h"
#include "include/cef_frame.h"

namespace orvik {

void ScreenshareMedia::EnumerateSources(CefRefPtr<CefBrowser> browser, bool /*screens*/, bool /*windows*/,
                                        int request_id) {
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(client::bridge::kEnumerateScreenshareMediaSuccess);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetBool(0, true);
  args->SetInt(1, request_id);
  frame->SendProcessMessage(PID_RENDERER, message);
}

}  // namespace orvik
