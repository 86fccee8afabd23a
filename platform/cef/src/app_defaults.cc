// Default answers of the application interfaces whose result types live with the page parts.
#include "include/cef_app.h"

#if __has_include("include/cef_client.h")
#include "include/cef_client.h"
#else
class CefClient : public virtual CefBaseRefCounted {};
#endif
#if __has_include("include/cef_render_process_handler.h")
#include "include/cef_render_process_handler.h"
#else
class CefRenderProcessHandler : public virtual CefBaseRefCounted {};
#endif

CefRefPtr<CefRenderProcessHandler> CefApp::GetRenderProcessHandler() { return nullptr; }
CefRefPtr<CefClient> CefBrowserProcessHandler::GetDefaultClient() { return nullptr; }
