// Registration of custom schemes, offered to CefApp::OnRegisterCustomSchemes in every process.
#pragma once

#include <vector>

#include "include/cef_base.h"

typedef enum {
  CEF_SCHEME_OPTION_NONE = 0,
  CEF_SCHEME_OPTION_STANDARD = 1 << 0,
  CEF_SCHEME_OPTION_LOCAL = 1 << 1,
  CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 1 << 2,
  CEF_SCHEME_OPTION_SECURE = 1 << 3,
  CEF_SCHEME_OPTION_CORS_ENABLED = 1 << 4,
  CEF_SCHEME_OPTION_CSP_BYPASSING = 1 << 5,
  CEF_SCHEME_OPTION_FETCH_ENABLED = 1 << 6,
} cef_scheme_options_t;

class CefSchemeRegistrar : public CefBaseScoped {
 public:
  // False when the scheme is a built-in one or was registered already.
  virtual bool AddCustomScheme(const CefString& scheme_name, int options) = 0;
};

namespace cef_internal {
struct CustomScheme {
  CefString name;  // lower-case
  int options = 0;
};
// The custom schemes registered in this process.
std::vector<CustomScheme> RegisteredCustomSchemes();
}  // namespace cef_internal
