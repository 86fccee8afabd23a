// A focused element as handed to the render process handler: its tag and whether it is editable.
#pragma once

#include <string>

#include "include/cef_render_process_handler.h"

class DOMNodeImpl : public CefDOMNode {
 public:
  DOMNodeImpl(std::string tag, bool editable) : tag_(std::move(tag)), editable_(editable) {}
  bool IsElement() override { return true; }
  bool IsEditable() override { return editable_; }
  CefString GetElementTagName() override { return tag_; }

 private:
  std::string tag_;
  bool editable_;
  IMPLEMENT_REFCOUNTING(DOMNodeImpl);
};
