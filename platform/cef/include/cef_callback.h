// Generic callbacks for asynchronous continuation.
#pragma once

#include "include/cef_base.h"

// Both outcomes are pure virtual, so an implementation has to define cancelling as well as
// continuing.
class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

class CefCompletionCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete() = 0;
};
