// The security origin of the document a browser-side frame shows. This platform layer's own
// addition to the frame interface: the browser side learns it from the engine's web process.
#pragma once

#include "include/cef_frame.h"

// The serialized origin ("https://host[:port]"), "null" for an opaque origin (a sandboxed
// document, data:), the inherited one for about:srcdoc, about:blank and blob: documents; for a
// frame the engine has not reported a document of, the origin of its address. Empty for none.
CefString CefFrameSecurityOrigin(CefRefPtr<CefFrame> frame);
