/*
 * Builds one API object per V8 context from the browser's extra information and runs the callbacks
 * that pages register. Page calls arrive at the handlers, which send requests or store callbacks.
 * The Update methods put new state into extra_info_, for objects built later, and into cached
 * fields; for capabilities and the virtual camera they first compare it with the cache, patch
 * existing objects and queue callbacks, which run last. ReleaseContext must run when a context
 * goes away, and ReleaseHandlers when the whole object is no longer needed.
 */
#include "renderer/hybrid_api.h"

#include "browser/app_constants.h"
#include "browser/bridge_v8_values.h"
#include "renderer/v8_arguments.h"

namespace client {

using namespace orvik;

namespace {

// Enters a context for the life of the scope, when it can.
class ScopedContext {
 public:
  // A null or invalid context, or a failed Enter, just leaves entered_ false, so code that may
  // meet a dead context has to test entered().
  explicit ScopedContext(CefRefPtr<CefV8Context> context)
      : context_(context), entered_(context && context->IsValid() && context->Enter()) {}
  // Exit must pair with a successful Enter, or it would leave a context that an outer scope
  // entered.
  ~ScopedContext() {
    if (entered_) context_->Exit();
  }
  bool entered() const { return entered_; }

 private:
  CefRefPtr<CefV8Context> context_;
  bool entered_;
};

// The setter's own name is the callback key, so UpdateVirtualCamera must queue under the same
// name.
class VirtualCameraApiHandler : public CefV8Handler {
 public:
  explicit VirtualCameraApiHandler(CefRefPtr<HybridApi> api) : api_(api) {}
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    const std::string function = name.ToString();
    if (function == kSetStateChangeCallbackName || function == kSetClientsChangeCallbackName) {
      api_->RegisterCallback(function, object, arguments, retval, exception);
    } else if (function == kAuthorizeName) {
      RequestVirtualCameraAuthorize();
    } else if (function == kInstallName) {
      RequestVirtualCameraInstall();
    } else if (function == kUninstallName) {
      RequestVirtualCameraUninstall();
    } else {
      return false;
    }
    return true;
  }

 private:
  CefRefPtr<HybridApi> api_;
  IMPLEMENT_REFCOUNTING(VirtualCameraApiHandler);
};

// The camera and the microphone: the same two functions, separate callback keys.
class DeviceApiHandler : public CefV8Handler {
 public:
  // Both devices have a setter of the same name, so the key comes from outside. Keyed by function
  // name, passing null for the camera would clear the microphone's callbacks too.
  DeviceApiHandler(CefRefPtr<HybridApi> api, std::string key, void (*authorize)())
      : api_(api), key_(std::move(key)), authorize_(authorize) {}
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    const std::string function = name.ToString();
    if (function == kSetAuthorizationChangeCallbackName) {
      api_->RegisterCallback(key_, object, arguments, retval, exception);
    } else if (function == kAuthorizeName) {
      authorize_();
    } else {
      return false;
    }
    return true;
  }

 private:
  CefRefPtr<HybridApi> api_;
  const std::string key_;
  void (*const authorize_)();
  IMPLEMENT_REFCOUNTING(DeviceApiHandler);
};

// Argument errors return true with the exception set: the name was handled, and CEF throws the
// text into the page.
class MainAppWindowApiHandler : public CefV8Handler {
 public:
  explicit MainAppWindowApiHandler(CefRefPtr<HybridApi> api) : api_(api) {}
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& /*retval*/, CefString& exception) override {
    if (name.ToString() != kResizeToName) return false;
    if (arguments.size() < 2) {
      exception = "Missing arguments. Pass two values.";
      return true;
    }
    // Fractions are refused, not rounded: (800, 600) goes through, (800.5, 600) throws.
    if (!ArgumentAt(arguments, 0)->IsInt() || !ArgumentAt(arguments, 1)->IsInt()) {
      exception = "Invalid arguments. Pass two integers.";
      return true;
    }
    RequestMainAppWindowResize(arguments[0]->GetIntValue(), arguments[1]->GetIntValue());
    return true;
  }

 private:
  CefRefPtr<HybridApi> api_;
  IMPLEMENT_REFCOUNTING(MainAppWindowApiHandler);
};

// Backs the floating property with the field in HybridApi, so the page's object holds no copy that
// could go stale. Assigning anything but a boolean is ignored without an exception.
class MainAppWindowAccessor : public CefV8Accessor {
 public:
  explicit MainAppWindowAccessor(CefRefPtr<HybridApi> api) : api_(api) {}
  bool Get(const CefString& name, const CefRefPtr<CefV8Value> /*object*/, CefRefPtr<CefV8Value>& retval,
           CefString& /*exception*/) override {
    if (name.ToString() != kIsFloatingKey) return false;
    retval = CefV8Value::CreateBool(api_->GetMainWindowFloating());
    return true;
  }
  bool Set(const CefString& name, const CefRefPtr<CefV8Value> /*object*/, const CefRefPtr<CefV8Value> value,
           CefString& /*exception*/) override {
    if (name.ToString() != kIsFloatingKey) return false;
    if (value && value->IsBool()) {
      // The cached value changes before the request goes out, so a read right after the assignment
      // gives the new value without waiting for UpdateAppWindows.
      api_->SetMainWindowFloating(value->GetBoolValue());
      RequestMainAppWindowFloating(value->GetBoolValue());
    }
    return true;
  }

 private:
  CefRefPtr<HybridApi> api_;
  IMPLEMENT_REFCOUNTING(MainAppWindowAccessor);
};

// A change in any of the three fields counts, so a new description under the same rawState still
// reaches the page.
bool SameState(const AuthorizationState& a, const AuthorizationState& b) {
  return a.rawState == b.rawState && a.description == b.description && a.additionalInfo == b.additionalInfo;
}

}  // namespace

// Runs the function in the context it was registered in and ignores its result. If that context
// has become invalid since the call was queued, the call is dropped.
void RegisteredCallback::Invoke() const {
  ScopedContext scope(context);
  if (!scope.entered() || !function) return;
  function->ExecuteFunctionWithContext(context, receiver, arguments);
}

// The handlers hold references to this object and it holds them, so neither side could be freed
// until these are cleared. Objects built afterwards would get null handlers.
void HybridApi::ReleaseHandlers() {
  virtual_camera_handler_ = nullptr;
  camera_handler_ = nullptr;
  microphone_handler_ = nullptr;
  main_app_window_handler_ = nullptr;
  main_app_window_accessor_ = nullptr;
}

// The extra information is copied because ReplaceExtraInfoEntry edits it later. Null becomes an
// empty dictionary, which spares the other methods a test.
HybridApi::HybridApi(CefRefPtr<CefDictionaryValue> extra_info)
    : extra_info_(extra_info ? extra_info->Copy(false) : CefDictionaryValue::Create()) {
  // Passing this takes the first references to the object. The handlers stay in members and keep
  // theirs, so the count cannot fall back to zero and delete the object during construction.
  virtual_camera_handler_ = new VirtualCameraApiHandler(this);
  camera_handler_ = new DeviceApiHandler(this, kCameraAuthorizationCallbackName, RequestCameraAuthorize);
  microphone_handler_ = new DeviceApiHandler(this, kMicrophoneAuthorizationCallbackName, RequestMicrophoneAuthorize);
  main_app_window_handler_ = new MainAppWindowApiHandler(this);
  main_app_window_accessor_ = new MainAppWindowAccessor(this);
}

// Different wrappers can stand for one context, so the search uses IsSame and not pointer
// equality.
CefRefPtr<CefV8Value> HybridApi::FindObject(CefRefPtr<CefV8Context> context) const {
  if (!context) return nullptr;
  for (const auto& [stored, object] : context_objects_)
    if (stored->IsSame(context)) return object;
  return nullptr;
}

// A snapshot, so callers can loop even if context_objects_ changes meanwhile. A context in it may
// have died, which is why they test IsValid.
std::vector<CefRefPtr<CefV8Context>> HybridApi::ContextsNow() const {
  std::vector<CefRefPtr<CefV8Context>> out;
  out.reserve(context_objects_.size());
  for (const auto& [stored, object] : context_objects_) out.push_back(stored);
  return out;
}

// Reads V8 values without entering the context, so the caller must have entered it. Null means
// that the object or the member is missing.
CefRefPtr<CefV8Value> HybridApi::GetChildObject(CefRefPtr<CefV8Context> context, const char* name) const {
  CefRefPtr<CefV8Value> object = FindObject(context);
  if (!object || !object->HasValue(name)) return nullptr;
  return object->GetValue(name);
}

// Returns the existing object on repeated calls. A new one is recorded only once complete, so a
// failed attempt leaves no entry and a later call tries again.
CefRefPtr<CefV8Value> HybridApi::GetOrCreateObject(CefRefPtr<CefV8Context> context) {
  if (CefRefPtr<CefV8Value> existing = FindObject(context)) return existing;
  ScopedContext scope(context);
  if (!scope.entered()) return nullptr;
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return nullptr;
  if (CefRefPtr<CefV8Value> version = CefDictionaryToV8(api_version_.ToDictionary()))
    object->SetValue(kApiVersionName, version, V8_PROPERTY_ATTRIBUTE_NONE);
  // The Update methods keep extra_info_ current, so a context created after an update starts with
  // the new state. A missing section leaves out its member.
  if (extra_info_->HasKey(kAppCapabilitiesKey)) {
    if (auto built = BuildCapabilitiesObject(extra_info_->GetDictionary(kAppCapabilitiesKey), context))
      object->SetValue(kCapabilitiesName, built, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  if (extra_info_->HasKey(kAppWindowsKey)) {
    if (auto built = BuildWindowsObject(extra_info_->GetDictionary(kAppWindowsKey), context))
      object->SetValue(kWindowsName, built, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  if (extra_info_->HasKey(kVirtualCameraKey)) {
    if (auto built = BuildVirtualCameraObject(extra_info_->GetDictionary(kVirtualCameraKey), context))
      object->SetValue(kVirtualCameraKey, built, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  for (const char* name : {kSetTitlebarButtonClickedCallbackName, kRequestRelaunchName, kRequestRebootName,
                           kOnAfterSupportViewOpenedName, kOnBeforeSupportViewClosesName})
    AddFunctionMember(object, name, this);
  context_objects_.emplace_back(context, object);
  return object;
}

// Also sets capabilities_, the baseline that UpdateAppCapabilities compares with. The devices'
// functions share names, and the handler given to each tells them apart.
CefRefPtr<CefV8Value> HybridApi::BuildCapabilitiesObject(CefRefPtr<CefDictionaryValue> dictionary,
                                                         CefRefPtr<CefV8Context> context) {
  AppCapabilities capabilities;
  capabilities.FromDictionary(dictionary);
  capabilities_ = capabilities;
  ScopedContext scope(context);
  CefRefPtr<CefV8Value> object = CefDictionaryToV8(dictionary);
  if (!object) return nullptr;
  if (object->HasValue(kCameraKey)) {
    CefRefPtr<CefV8Value> camera = object->GetValue(kCameraKey);
    AddFunctionMember(camera, kSetAuthorizationChangeCallbackName, camera_handler_);
    AddFunctionMember(camera, kAuthorizeName, camera_handler_);
  }
  if (object->HasValue(kMicrophoneKey)) {
    CefRefPtr<CefV8Value> microphone = object->GetValue(kMicrophoneKey);
    AddFunctionMember(microphone, kSetAuthorizationChangeCallbackName, microphone_handler_);
    AddFunctionMember(microphone, kAuthorizeName, microphone_handler_);
  }
  return object;
}

CefRefPtr<CefV8Value> HybridApi::BuildWindowsObject(CefRefPtr<CefDictionaryValue> dictionary,
                                                    CefRefPtr<CefV8Context> context) {
  MainAppWindowState state;
  state.FromDictionary(dictionary);
  main_window_floating_ = state.isFloating;
  ScopedContext scope(context);
  CefRefPtr<CefV8Value> object = CefDictionaryToV8(dictionary);
  if (!object) return nullptr;
  if (object->HasValue(kMainAppWindowKey)) {
    // The converted member would keep its build-time value, so an object with an accessor replaces
    // it. When UpdateAppWindows later changes false to true, the page's next read gives true
    // without a write to this object.
    object->DeleteValue(kMainAppWindowKey);
    CefRefPtr<CefV8Value> window = CefV8Value::CreateObject(main_app_window_accessor_, nullptr);
    if (window) {
      window->SetValue(kIsFloatingKey, V8_PROPERTY_ATTRIBUTE_NONE);
      AddFunctionMember(window, kResizeToName, main_app_window_handler_);
      object->SetValue(kMainAppWindowKey, window, V8_PROPERTY_ATTRIBUTE_NONE);
    }
  }
  return object;
}

// Also sets virtual_camera_, so a later update equal to what was built here triggers no callbacks.
CefRefPtr<CefV8Value> HybridApi::BuildVirtualCameraObject(CefRefPtr<CefDictionaryValue> dictionary,
                                                          CefRefPtr<CefV8Context> context) {
  VirtualCameraState state;
  state.FromDictionary(dictionary);
  virtual_camera_ = state;
  ScopedContext scope(context);
  CefRefPtr<CefV8Value> object = CefDictionaryToV8(dictionary);
  if (!object) return nullptr;
  for (const char* name : {kSetStateChangeCallbackName, kSetClientsChangeCallbackName, kInstallName,
                           kUninstallName, kAuthorizeName})
    AddFunctionMember(object, name, virtual_camera_handler_);
  return object;
}

// Both lists hold references into the context, so both must drop it. Other contexts keep their
// objects and callbacks.
void HybridApi::ReleaseContext(CefRefPtr<CefV8Context> context) {
  if (!context) return;
  std::erase_if(callbacks_, [&](const RegisteredCallback& c) { return c.context && c.context->IsSame(context); });
  std::erase_if(context_objects_, [&](const auto& entry) { return entry.first->IsSame(context); });
}

// Functions add up: registering f and then g leaves both under the key, called in that order. Null
// removes the key's callbacks in every context, not just the caller's. Undefined is neither and
// raises the exception.
void HybridApi::RegisterCallback(const std::string& key, CefRefPtr<CefV8Value> /*object*/,
                                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
                                 CefString& exception) {
  if (arguments.empty()) {
    exception = "Missing argument. Pass a value.";
    return;
  }
  CefRefPtr<CefV8Value> value = ArgumentAt(arguments, 0);
  if (value->IsFunction()) {
    callbacks_.push_back(RegisteredCallback{key, value, CefV8Context::GetCurrentContext(), nullptr, {}});
  } else if (value->IsNull()) {
    std::erase_if(callbacks_, [&](const RegisteredCallback& c) { return c.setterName == key; });
  } else {
    exception = "Invalid argument. Pass a function or null.";
  }
}

// Returns copies in registration order, so a running callback may register or clear callbacks
// without disturbing the caller's loop.
std::vector<RegisteredCallback> HybridApi::CallbacksFor(const std::string& key) const {
  std::vector<RegisteredCallback> out;
  for (const RegisteredCallback& c : callbacks_)
    if (c.setterName == key) out.push_back(c);
  return out;
}

bool HybridApi::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                        CefRefPtr<CefV8Value>& retval, CefString& exception) {
  const std::string function = name.ToString();
  if (function == kSetTitlebarButtonClickedCallbackName) {
    RegisterCallback(function, object, arguments, retval, exception);
  } else if (function == kRequestRelaunchName) {
    RequestAppRelaunch();
  } else if (function == kRequestRebootName) {
    RequestAppReboot();
  } else if (function == kOnAfterSupportViewOpenedName) {
    SendSupportViewDidAppear();
  } else if (function == kOnBeforeSupportViewClosesName) {
    SendSupportViewWillDisappear();
  } else {
    return false;
  }
  return true;
}

// A null dictionary just removes the section. The copy is needed because SetDictionary can take
// over and invalidate its argument, which UpdateAppWindows still reads afterwards.
void HybridApi::ReplaceExtraInfoEntry(const char* key, CefRefPtr<CefDictionaryValue> dictionary) {
  extra_info_->Remove(key);
  if (dictionary) extra_info_->SetDictionary(key, dictionary->Copy(false));
}

// Prepares calls without running them. The dictionary is used if given, otherwise the list, so one
// of them must be set.
void HybridApi::QueueCalls(const std::string& key, CefRefPtr<CefDictionaryValue> dictionary,
                           CefRefPtr<CefListValue> list, CefRefPtr<CefV8Context> context,
                           std::vector<RegisteredCallback>& pending) const {
  for (RegisteredCallback call : CallbacksFor(key)) {
    // The argument is built in the passed context if that is valid, otherwise in the callback's
    // own. Invoke enters the callback's own context either way.
    CefRefPtr<CefV8Context> where = (context && context->IsValid()) ? context : call.context;
    ScopedContext scope(where);
    CefRefPtr<CefV8Value> argument = dictionary ? CefDictionaryToV8(dictionary) : CefListToV8(list);
    // If the conversion fails, the callback is still queued, without an argument.
    if (argument) call.arguments.push_back(argument);
    pending.push_back(std::move(call));
  }
}

// Patches the object of each usable context that has the device, then queues the callbacks. The
// caller invokes them once the cached state is updated.
void HybridApi::UpdateAuthorization(const char* device, const AuthorizationState& state, const std::string& key,
                                    CefRefPtr<CefV8Context> context, std::vector<RegisteredCallback>& pending) {
  for (const CefRefPtr<CefV8Context>& stored : ContextsNow()) {
    if (!stored->IsValid()) continue;
    ScopedContext scope(stored);
    if (!scope.entered()) continue;
    CefRefPtr<CefV8Value> capabilities = GetChildObject(stored, kCapabilitiesName);
    if (!capabilities || !capabilities->HasValue(device)) continue;
    CefRefPtr<CefV8Value> member = capabilities->GetValue(device);
    if (!member) continue;
    if (member->HasValue(kAuthorizationKey)) member->DeleteValue(kAuthorizationKey);
    // The value is made anew for each context, since a V8 object belongs to the context it was
    // created in.
    if (CefRefPtr<CefV8Value> fresh = CefDictionaryToV8(state.ToDictionary()))
      member->SetValue(kAuthorizationKey, fresh, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  QueueCalls(key, state.ToDictionary(), nullptr, context, pending);
}

// The devices are compared separately: if only the camera's description changes, only its
// authorization is rewritten and only its callbacks run. Other changes reach just the objects
// built later, through extra_info_.
void HybridApi::UpdateAppCapabilities(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context) {
  AppCapabilities fresh;
  fresh.FromDictionary(dictionary);
  ReplaceExtraInfoEntry(kAppCapabilitiesKey, dictionary);
  std::vector<RegisteredCallback> pending;
  if (!SameState(fresh.camera, capabilities_.camera))
    UpdateAuthorization(kCameraKey, fresh.camera, kCameraAuthorizationCallbackName, context, pending);
  if (!SameState(fresh.microphone, capabilities_.microphone))
    UpdateAuthorization(kMicrophoneKey, fresh.microphone, kMicrophoneAuthorizationCallbackName, context, pending);
  // Must follow the comparisons, which need the old state, and precede the calls, because page
  // script can call back into this object.
  capabilities_ = fresh;
  for (const RegisteredCallback& call : pending) call.Invoke();
}

// No page object needs patching, because the accessor reads main_window_floating_ directly. No
// callbacks run either.
void HybridApi::UpdateAppWindows(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> /*context*/) {
  ReplaceExtraInfoEntry(kAppWindowsKey, dictionary);
  MainAppWindowState state;
  state.FromDictionary(dictionary);
  main_window_floating_ = state.isFloating;
}

// State and clients have separate comparisons and queues: going from client A to A and B with the
// state unchanged runs the clients callbacks alone.
void HybridApi::UpdateVirtualCamera(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context) {
  VirtualCameraState fresh;
  fresh.FromDictionary(dictionary);
  ReplaceExtraInfoEntry(kVirtualCameraKey, dictionary);
  std::vector<RegisteredCallback> state_calls;
  std::vector<RegisteredCallback> clients_calls;
  const VirtualCameraStatusInfo& s = fresh.state;
  const VirtualCameraStatusInfo& old = virtual_camera_.state;
  if (s.rawState != old.rawState || s.description != old.description || s.additionalInfo != old.additionalInfo) {
    for (const CefRefPtr<CefV8Context>& stored : ContextsNow()) {
      if (!stored->IsValid()) continue;
      ScopedContext scope(stored);
      CefRefPtr<CefV8Value> camera = scope.entered() ? GetChildObject(stored, kVirtualCameraKey) : nullptr;
      if (!camera) continue;
      if (camera->HasValue(kStateKey)) camera->DeleteValue(kStateKey);
      if (CefRefPtr<CefV8Value> value = CefDictionaryToV8(s.ToDictionary()))
        camera->SetValue(kStateKey, value, V8_PROPERTY_ATTRIBUTE_NONE);
    }
    QueueCalls(kSetStateChangeCallbackName, s.ToDictionary(), nullptr, context, state_calls);
  }
  if (fresh.clients != virtual_camera_.clients) {
    for (const CefRefPtr<CefV8Context>& stored : ContextsNow()) {
      if (!stored->IsValid()) continue;
      ScopedContext scope(stored);
      CefRefPtr<CefV8Value> camera = scope.entered() ? GetChildObject(stored, kVirtualCameraKey) : nullptr;
      if (!camera) continue;
      if (camera->HasValue(kClientsKey)) camera->DeleteValue(kClientsKey);
      if (CefRefPtr<CefV8Value> value = CefListToV8(StringVectorToList(fresh.clients)))
        camera->SetValue(kClientsKey, value, V8_PROPERTY_ATTRIBUTE_NONE);
    }
    QueueCalls(kSetClientsChangeCallbackName, nullptr, StringVectorToList(fresh.clients), context, clients_calls);
  }
  // Assigned after both comparisons, since old refers into virtual_camera_, and before any
  // callback runs. If both parts changed, the state callbacks go first.
  virtual_camera_ = fresh;
  for (const RegisteredCallback& call : state_calls) call.Invoke();
  for (const RegisteredCallback& call : clients_calls) call.Invoke();
}

// These callbacks get no arguments, so they skip QueueCalls and are invoked straight from the
// copied list.
void HybridApi::NotifyTitlebarButtonClicked() {
  for (const RegisteredCallback& call : CallbacksFor(kSetTitlebarButtonClickedCallbackName)) call.Invoke();
}

}  // namespace client
