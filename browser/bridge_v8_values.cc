/*
 * Turns CEF values into page values and sends the page's requests to the browser process.
 * CefValueToV8 chooses by type and passes containers to the list and dictionary converters, which
 * call it again for each element, so the recursion is as deep as the data. The request functions
 * only build a message and hand it to SendBridgeMessageToBrowser.
 */
#include "browser/bridge_v8_values.h"

#include <vector>

#include "browser/app_constants.h"
#include "browser/bridge_messages.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"

namespace client {

CefRefPtr<CefV8Value> CefValueToV8(CefRefPtr<CefValue> value) {
  // A missing value becomes undefined, while a stored null below becomes null, so the page can
  // tell them apart.
  if (!value) return CefV8Value::CreateUndefined();
  switch (value->GetType()) {
    case VTYPE_NULL:
      return CefV8Value::CreateNull();
    case VTYPE_BOOL:
      return CefV8Value::CreateBool(value->GetBool());
    case VTYPE_INT:
      return CefV8Value::CreateInt(value->GetInt());
    case VTYPE_DOUBLE:
      return CefV8Value::CreateDouble(value->GetDouble());
    case VTYPE_STRING:
      return CefV8Value::CreateString(value->GetString());
    case VTYPE_BINARY:
      return CefBinaryToV8(value->GetBinary());
    case VTYPE_DICTIONARY:
      return CefDictionaryToV8(value->GetDictionary());
    case VTYPE_LIST:
      return CefListToV8(value->GetList());
    default:
      return CefV8Value::CreateUndefined();
  }
}

// No list gives a null pointer and not a page value, so callers must test the result.
// CefDictionaryToV8 does the same, but CefBinaryToV8 falls back to undefined.
CefRefPtr<CefV8Value> CefListToV8(CefRefPtr<CefListValue> list) {
  if (!list) return nullptr;
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(list->GetSize()));
  if (!array) return nullptr;
  for (std::size_t i = 0; i < list->GetSize(); ++i)
    array->SetValue(static_cast<int>(i), CefValueToV8(list->GetValue(i)));
  return array;
}

CefRefPtr<CefV8Value> CefDictionaryToV8(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!dictionary) return nullptr;
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return nullptr;
  CefDictionaryValue::KeyList keys;
  dictionary->GetKeys(keys);
  // Without attributes the page can list, overwrite and delete these properties.
  for (const CefString& key : keys)
    object->SetValue(key, CefValueToV8(dictionary->GetValue(key)), V8_PROPERTY_ATTRIBUTE_NONE);
  return object;
}

CefRefPtr<CefV8Value> CefBinaryToV8(CefRefPtr<CefBinaryValue> binary) {
  if (!binary) return CefV8Value::CreateUndefined();
  std::vector<unsigned char> bytes(binary->GetSize());
  // An empty vector may have no storage to point to, so nothing is read for zero bytes.
  if (!bytes.empty()) binary->GetData(bytes.data(), bytes.size(), 0);
  // The buffer gets its own copy, so it outlives the local vector.
  CefRefPtr<CefV8Value> buffer = CefV8Value::CreateArrayBufferWithCopy(bytes.data(), bytes.size());
  return buffer ? buffer : CefV8Value::CreateUndefined();
}

// The name serves both as the function's own name and as the property key.
bool AddFunctionMember(CefRefPtr<CefV8Value> object, const CefString& name, CefRefPtr<CefV8Handler> handler) {
  if (!object) return false;
  CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction(name, handler);
  if (!function) return false;
  return object->SetValue(name, function, V8_PROPERTY_ATTRIBUTE_NONE);
}

void SendBridgeMessageToBrowser(CefRefPtr<CefProcessMessage> message) {
  // There is a current context only while one is entered; a call from an ordinary task would send
  // nothing.
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context) return;
  CefRefPtr<CefBrowser> browser = context->GetBrowser();
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return;
  frame->SendProcessMessage(PID_BROWSER, message);
}

namespace {
// For requests without arguments, where the message name says everything.
void SendNamed(const char* name) { SendBridgeMessageToBrowser(CefProcessMessage::Create(name)); }
}  // namespace

void RequestCameraAuthorize() { SendNamed(bridge::kCameraAuthorize); }
void RequestMicrophoneAuthorize() { SendNamed(bridge::kMicrophoneAuthorize); }
void RequestAppRelaunch() { SendNamed(bridge::kRequestRelaunch); }
void RequestAppReboot() { SendNamed(bridge::kRequestReboot); }
void RequestMainAppWindowResize(int width, int height) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge::kMainAppWindowResizeTo);
  // The receiver reads by position: a resize to 1280 by 720 travels as [1280, 720], so the order
  // must match on both sides.
  message->GetArgumentList()->SetInt(0, width);
  message->GetArgumentList()->SetInt(1, height);
  SendBridgeMessageToBrowser(message);
}
void RequestMainAppWindowFloating(bool floating) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge::kMainAppWindowSetIsFloatingTo);
  // The wanted state is sent, not a toggle, so repeating the request asks for the same result.
  message->GetArgumentList()->SetBool(0, floating);
  SendBridgeMessageToBrowser(message);
}
void SendSupportViewDidAppear() { SendNamed(orvik::kSupportViewDidAppearMessage); }
void SendSupportViewWillDisappear() { SendNamed(orvik::kSupportViewWillDisappearMessage); }
void RequestVirtualCameraAuthorize() { SendNamed(bridge::kVirtualCameraAuthorize); }
void RequestVirtualCameraInstall() { SendNamed(bridge::kVirtualCameraInstall); }
void RequestVirtualCameraUninstall() { SendNamed(bridge::kVirtualCameraUninstall); }

}  // namespace client
