/*
 * Turns calls of window functions made by the page into process messages and hands them to
 * SendBridgeMessageToBrowser. Execute picks the message by function name and fills its arguments
 * by position, so the order of the values is a contract with the receiver. Missing arguments read
 * as undefined through ArgumentAt, and the helpers here convert page values of whatever type the
 * page supplies. No state is kept between calls.
 */
#include "renderer/window_bridge_handler.h"

#include <algorithm>

#include "browser/bridge_messages.h"
#include "browser/bridge_v8_values.h"
#include "renderer/v8_arguments.h"

namespace client {

namespace {

constexpr int kMaxListEntries = 65536;

// The text of a member of a page object; empty when it is absent or not a text.
CefString MemberText(CefRefPtr<CefV8Value> object, const char* key) {
  if (!object->HasValue(key)) return {};
  CefRefPtr<CefV8Value> value = object->GetValue(key);
  // GetValue can run a getter of the page and gives null when that throws, so a true HasValue is
  // not enough.
  return value ? value->GetStringValue() : CefString();
}

// Positions are fixed: build at 0, theme at 1, release track at 2, features at 3. The feature list
// is set even when the page gives no array, and is then empty.
CefRefPtr<CefProcessMessage> BridgeInitialized(CefRefPtr<CefV8Value> report) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge::kBridgeInitialized);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  CefRefPtr<CefListValue> features = CefListValue::Create();
  // Anything but an object reads as an object without members.
  const bool is_object = report->IsObject() && !report->IsFunction();
  // V8 counts a function as an object, hence the extra test; a function, null or a number sends
  // three empty texts.
  args->SetString(0, is_object ? MemberText(report, "build") : CefString());
  args->SetString(1, is_object ? MemberText(report, "theme") : CefString());
  args->SetString(2, is_object ? MemberText(report, "releaseTrack") : CefString());
  if (is_object && report->HasValue("features")) {
    CefRefPtr<CefV8Value> value = report->GetValue("features");
    if (value && value->IsArray()) V8ArrayToListValue(value, features);
  }
  args->SetList(3, features);
  return message;
}

// The tests are not exclusive and the last one that holds decides the type, so a number that
// passes both IsInt and IsDouble goes out as a double. A value that matches none, such as
// undefined, leaves the result as Create made it.
CefRefPtr<CefValue> PropertyValue(CefRefPtr<CefV8Value> value) {
  CefRefPtr<CefValue> out = CefValue::Create();
  if (value->IsInt()) out->SetInt(value->GetIntValue());
  if (value->IsBool()) out->SetBool(value->GetBoolValue());
  if (value->IsString()) out->SetString(value->GetStringValue());
  if (value->IsDouble()) out->SetDouble(value->GetDoubleValue());
  return out;
}

}  // namespace

void V8ArrayToListValue(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list) {
  // A sparse array may claim billions of elements; only the first ones are taken.
  const int n = std::min(array->GetArrayLength(), kMaxListEntries);
  if (n <= 0) return;
  // New slots start as null, so an element that is skipped below needs no write of its own.
  list->SetSize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    CefRefPtr<CefV8Value> element = array->GetValue(i);
    const std::size_t at = static_cast<std::size_t>(i);
    if (!element) continue;
    if (element->IsBool()) {
      list->SetBool(at, element->GetBoolValue());
    } else if (element->IsInt() || element->IsUInt()) {
      // Tested before IsDouble, which a whole number may pass as well, so that it keeps its
      // integer type.
      list->SetInt(at, element->GetIntValue());
    } else if (element->IsDouble()) {
      list->SetDouble(at, element->GetDoubleValue());
    } else if (element->IsNull()) {
      list->SetNull(at);
    } else if (element->IsString() || element->IsDate()) {
      list->SetString(at, element->GetStringValue());
    }
  }
}

// Returning false marks the call as not handled and sends nothing. The return value is never set,
// so a handled call gives the page undefined.
bool WindowBridgeHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                                  const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
                                  CefString& /*exception*/) {
  const std::string function = name.ToString();
  CefRefPtr<CefProcessMessage> message;
  if (function == "orvik_nativeCallback") {
    message = CefProcessMessage::Create(bridge::kNativeCallback);
    message->GetArgumentList()->SetString(0, ArgumentAt(arguments, 0)->GetStringValue());
    message->GetArgumentList()->SetString(1, ArgumentAt(arguments, 1)->GetStringValue());
  } else if (function == "orvik_propertyChanged") {
    message = CefProcessMessage::Create(bridge::kPropertyChanged);
    message->GetArgumentList()->SetString(0, ArgumentAt(arguments, 0)->GetStringValue());
    message->GetArgumentList()->SetValue(1, PropertyValue(ArgumentAt(arguments, 1)));
  } else if (function == "orvik_initialized") {
    message = BridgeInitialized(ArgumentAt(arguments, 0));
  } else if (function == "orvik_showRemote") {
    // A call without an argument reads as false and hides the remote.
    message = CefProcessMessage::Create(ArgumentAt(arguments, 0)->GetBoolValue() ? bridge::kShowMiniRemote
                                                                                  : bridge::kHideMiniRemote);
  } else if (function == "orvik_isStageRendering") {
    message = CefProcessMessage::Create(ArgumentAt(arguments, 0)->GetBoolValue() ? bridge::kStageRenderingStarted
                                                                                  : bridge::kStageRenderingStopped);
  } else if (function == bridge::kResizeTo || function == bridge::kSetMinimumSize) {
    // Exactly two integers are required: (800, 600) is sent, while (800) and (800.5, 600) return
    // false. The count check also makes the direct indexing below valid.
    if (arguments.size() != 2 || !ArgumentAt(arguments, 0)->IsInt() || !ArgumentAt(arguments, 1)->IsInt())
      return false;
    message = CefProcessMessage::Create(function);
    message->GetArgumentList()->SetInt(0, arguments[0]->GetIntValue());
    message->GetArgumentList()->SetInt(1, arguments[1]->GetIntValue());
  } else {
    return false;
  }
  SendBridgeMessageToBrowser(message);
  return true;
}

}  // namespace client
