// The Stream Deck prompt page's answer, streamDeckPromptAskChanged.
#pragma once

#include "include/cef_v8.h"

namespace client {

class StreamDeckPromptHandler : public CefV8Handler {
 public:
  StreamDeckPromptHandler() = default;
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(StreamDeckPromptHandler);
};

}  // namespace client
