/*
 * Sends the page's screen-share calls to the browser process and later hands the answers to the
 * page's callbacks. Execute stores the callback and its context in pending_ under a new id and
 * sends that id along; CompleteRequest finds the entry by the id in the reply, removes it and
 * calls the callback in its own context. ReleaseContext removes the entries of a page that goes
 * away, so a late reply finds no request.
 */
#include "renderer/screenshare_media_handler.h"

#include "browser/bridge_messages.h"
#include "browser/bridge_v8_values.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "renderer/v8_arguments.h"

namespace client {

namespace {

const char* const kSourceKeys[] = {"id", "preview", "title", "type", "processName"};

}  // namespace

bool ScreenshareMediaHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                                      const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
                                      CefString& /*exception*/) {
  const std::string function = name.ToString();
  if (function == bridge::kGetScreenshareMedia || function == bridge::kEnumerateScreenshareMedia) {
    const bool first = ArgumentAt(arguments, 0)->GetBoolValue();
    const bool second = ArgumentAt(arguments, 1)->GetBoolValue();
    ++request_counter_;
    const int32_t id = static_cast<int32_t>(request_counter_);
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    // Argument 2 of the page's call is the callback and argument 3 the extra value, the reverse of
    // the struct's field order.
    pending_.emplace(id, ScreenshareRequest{ArgumentAt(arguments, 3), ArgumentAt(arguments, 2), context});
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(function);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, id);
    args->SetBool(1, first);
    args->SetBool(2, second);
    // Through the main frame of the calling context's browser.
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    if (frame) frame->SendProcessMessage(PID_BROWSER, message);
    return true;
  }
  if (function == bridge::kScreenshareMediaSelected) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(function);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // A number followed by three texts. No answer is expected, so nothing is added to pending_.
    args->SetInt(0, ArgumentAt(arguments, 0)->GetIntValue());
    for (int i = 1; i <= 3; ++i) args->SetString(i, ArgumentAt(arguments, i)->GetStringValue());
    SendBridgeMessageToBrowser(message);
    return true;
  }
  return false;
}

void ScreenshareMediaHandler::ReleaseContext(CefRefPtr<CefV8Context> context) {
  if (!context) return;
  // Contexts are compared with IsSame because two CefV8Context objects can stand for the same V8
  // context.
  std::erase_if(pending_, [&](const auto& entry) {
    const CefRefPtr<CefV8Context>& made_in = entry.second.context;
    return made_in && made_in->IsSame(context);
  });
}

bool ScreenshareMediaHandler::CompleteRequest(CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (!args->GetBool(0)) return true;
  auto it = pending_.find(args->GetInt(1));
  if (it == pending_.end()) return false;
  // Copied and erased before the callback runs: page script may start another request, which
  // changes pending_. A second reply with the same id then finds nothing and returns false.
  const ScreenshareRequest request = it->second;
  pending_.erase(it);
  // A request whose page has gone is dropped without a call.
  if (!request.context || !request.context->IsValid() || !request.context->Enter()) return true;

  // The values below belong to the entered context, so they are built between Enter and Exit.
  CefV8ValueList call;
  if (message->GetName().ToString() == bridge::kGetScreenshareMediaSuccess) {
    for (int i = 2; i <= 5; ++i) call.push_back(CefV8Value::CreateString(args->GetString(i)));
  } else {
    // Every other reply name is treated as an enumeration. Arguments 0 and 1 are the flag and the
    // id, so a list of four holds two sources, at 2 and 3, which become array elements 0 and 1. A
    // shorter list gives an empty array.
    const int count = args->GetSize() > 2 ? static_cast<int>(args->GetSize()) - 2 : 0;
    CefRefPtr<CefV8Value> sources = CefV8Value::CreateArray(count);
    for (int i = 0; i < count && sources; ++i) {
      // An entry that is no dictionary gives a source of empty texts.
      CefRefPtr<CefDictionaryValue> dict = args->GetDictionary(i + 2);
      CefRefPtr<CefV8Value> source = CefV8Value::CreateObject(nullptr, nullptr);
      for (const char* key : kSourceKeys)
        source->SetValue(key, CefV8Value::CreateString(dict ? dict->GetString(key) : CefString()),
                         V8_PROPERTY_ATTRIBUTE_NONE);
      sources->SetValue(i, source);
    }
    call.push_back(sources ? sources : CefV8Value::CreateUndefined());
  }
  if (request.callback && request.callback->IsFunction())
    request.callback->ExecuteFunctionWithContext(request.context, nullptr, call);
  request.context->Exit();
  return true;
}

}  // namespace client
