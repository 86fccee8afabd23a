// The page object gHybrid of every trusted context: the reported state of the application
// (capabilities, windows, virtual camera), its requests, and the change callbacks the page
// registers. One per renderer process, built from the first browser's extra information.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "browser/bridge_records.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"

namespace client {

// One registration of a page callback; the arguments are filled only in a copy made for a call.
struct RegisteredCallback {
  std::string setterName;
  CefRefPtr<CefV8Value> function;
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefV8Value> receiver;
  CefV8ValueList arguments;

  // Calls the function in its context; its result is dropped and a throw stays in the page.
  void Invoke() const;
};

class HybridApi : public CefV8Handler {
 public:
  // Drops the member handlers, which hold the object in turn.
  void ReleaseHandlers();
  explicit HybridApi(CefRefPtr<CefDictionaryValue> extra_info);

  // The context's gHybrid, built on the first call and cached until ReleaseContext.
  CefRefPtr<CefV8Value> GetOrCreateObject(CefRefPtr<CefV8Context> context);
  // Drops the context's object and every callback registered from it.
  void ReleaseContext(CefRefPtr<CefV8Context> context);

  // State reports; `context` is the receiving frame's, in which the callbacks' arguments are made.
  void UpdateAppCapabilities(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context);
  void UpdateAppWindows(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context);
  void UpdateVirtualCamera(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context);
  void NotifyTitlebarButtonClicked();

  // Serves the five setters: a function is appended, null removes every registration of the key.
  void RegisterCallback(const std::string& key, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                        CefRefPtr<CefV8Value>& retval, CefString& exception);
  std::vector<RegisteredCallback> CallbacksFor(const std::string& key) const;

  bool GetMainWindowFloating() const { return main_window_floating_; }
  void SetMainWindowFloating(bool floating) { main_window_floating_ = floating; }

  // The functions directly on gHybrid.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  CefRefPtr<CefV8Value> FindObject(CefRefPtr<CefV8Context> context) const;
  CefRefPtr<CefV8Value> GetChildObject(CefRefPtr<CefV8Context> context, const char* name) const;
  CefRefPtr<CefV8Value> BuildCapabilitiesObject(CefRefPtr<CefDictionaryValue> dictionary,
                                                CefRefPtr<CefV8Context> context);
  CefRefPtr<CefV8Value> BuildWindowsObject(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context);
  CefRefPtr<CefV8Value> BuildVirtualCameraObject(CefRefPtr<CefDictionaryValue> dictionary,
                                                 CefRefPtr<CefV8Context> context);
  void ReplaceExtraInfoEntry(const char* key, CefRefPtr<CefDictionaryValue> dictionary);
  // The contexts with an object now: a walk that touches page objects runs page script, which
  // may release any of them.
  std::vector<CefRefPtr<CefV8Context>> ContextsNow() const;
  // Converts `dictionary` in the report's context (or, without one, the callback's) and queues
  // a call of every callback of `key` with it.
  void QueueCalls(const std::string& key, CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefListValue> list,
                  CefRefPtr<CefV8Context> context, std::vector<RegisteredCallback>& pending) const;
  void UpdateAuthorization(const char* device, const AuthorizationState& state, const std::string& key,
                           CefRefPtr<CefV8Context> context, std::vector<RegisteredCallback>& pending);

  CefRefPtr<CefDictionaryValue> extra_info_;
  ApiVersion api_version_;
  AppCapabilities capabilities_;
  bool main_window_floating_ = false;
  VirtualCameraState virtual_camera_;
  std::vector<RegisteredCallback> callbacks_;
  CefRefPtr<CefV8Handler> virtual_camera_handler_;
  CefRefPtr<CefV8Handler> camera_handler_;
  CefRefPtr<CefV8Handler> microphone_handler_;
  CefRefPtr<CefV8Handler> main_app_window_handler_;
  CefRefPtr<CefV8Accessor> main_app_window_accessor_;
  std::vector<std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>>> context_objects_;

  IMPLEMENT_REFCOUNTING(HybridApi);
};

}  // namespace client
