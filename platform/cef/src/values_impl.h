// Internals of the value classes shared with the rest of the stand-in.
#pragma once

#include <string>

#include "include/cef_process_message.h"
#include "include/cef_values.h"

namespace cef_internal {

// Marks a value tree read-only (as received messages are).
void SetReadOnly(CefRefPtr<CefListValue> list);
void SetReadOnly(CefRefPtr<CefDictionaryValue> dict);
void SetReadOnly(CefRefPtr<CefProcessMessage> message);

// A read-only deep copy of a message, as delivered to the other side.
CefRefPtr<CefProcessMessage> CopyForDelivery(CefRefPtr<CefProcessMessage> message);

}  // namespace cef_internal
