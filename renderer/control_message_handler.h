// Window functions of the mini-remote and speaker-notes pages.
#pragma once

#include "include/cef_v8.h"

namespace client {

class ControlMessageHandler : public CefV8Handler {
 public:
  ControlMessageHandler() = default;
  // Sends nothing without a current context and browser, or for a name it does not serve.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(ControlMessageHandler);
};

}  // namespace client
