// A frame of the tests' fakes: editing, loading and its context do nothing; the fakes give the
// rest (identity, scripts and messages).
#pragma once

#include "include/cef_frame.h"
#include "include/cef_request.h"

namespace orvik::testing {

class InertFrame : public CefFrame {
 public:
  bool IsValid() override { return true; }
  void Undo() override {}
  void Redo() override {}
  void Cut() override {}
  void Copy() override {}
  void Paste() override {}
  void Delete() override {}
  void SelectAll() override {}
  void ViewSource() override {}
  void LoadRequest(CefRefPtr<CefRequest>) override {}
  void LoadURL(const CefString&) override {}
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
};

}  // namespace orvik::testing
