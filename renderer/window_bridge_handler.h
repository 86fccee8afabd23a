// Window functions of the main web application: the start-up report, answers to evaluated
// scripts, property changes, the mini remote and stage flags, and window size requests.
#pragma once

#include "include/cef_v8.h"
#include "include/cef_values.h"

namespace client {

// Fills `list` from a page array: booleans, integers, doubles, null, texts and dates; every
// other element becomes null. An empty array leaves the list untouched; past 65536 elements the
// rest is dropped.
void V8ArrayToListValue(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list);

class WindowBridgeHandler : public CefV8Handler {
 public:
  WindowBridgeHandler() = default;
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(WindowBridgeHandler);
};

}  // namespace client
