// Results of find in page. UI thread.
#pragma once

#include "include/cef_browser.h"

class CefFindHandler : public virtual CefBaseRefCounted {
 public:
  // `identifier` names the Find call; `count` matches in all, `activeMatchOrdinal` (1-based) the
  // one selected; `finalUpdate` is set on the last result of the call.
  virtual void OnFindResult(CefRefPtr<CefBrowser> /*browser*/, int /*identifier*/, int /*count*/,
                            const CefRect& /*selectionRect*/, int /*activeMatchOrdinal*/, bool /*finalUpdate*/) {}
};
