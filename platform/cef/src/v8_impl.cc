/*
 * Presents JavaScriptCore, through its GLib interface, as CEF's V8 contexts and values. WrapValue
 * turns an engine value into a V8ValueImpl, copying primitives and keeping a reference to objects,
 * and UnwrapValue goes the other way. Calls pass through V8ContextImpl::Call, which uses a script
 * helper object to supply a receiver. Values and native functions name their context by id and
 * look it up when they need it, so one that has been invalidated or destroyed is noticed. A
 * per-thread stack of entered contexts decides which one is current, and creating objects, arrays
 * or functions needs one.
 */
#include "v8_impl.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "include/base/cef_logging.h"
#include "include/cef_task.h"

namespace cef_page {
namespace {

// An expression whose value is the helper object that Register keeps and Helper reads by name. It
// captures Reflect.apply, Object.defineProperty and a few others up front, so a page that replaces
// them later does not change what the helpers call. `wrap` passes `this` as the first argument,
// since the native callback is given no receiver: o.f(1, 2) reaches native code as (o, 1, 2). The
// tag is a symbol of this one evaluation; getTag looks at own properties only, so an object does
// not inherit its prototype's tag, and answers 0 when there is none.
const char kHelperSource[] = R"JS((function() {
  var apply = Reflect.apply, defineProperty = Object.defineProperty;
  var ownDescriptor = Object.getOwnPropertyDescriptor, toString = Object.prototype.toString;
  var ArrayBufferOf = ArrayBuffer;
  var tag = Symbol('native');
  return {
    wrap: function(native, name) {
      var f = function() {
        var a = [this];
        for (var i = 0; i < arguments.length; i++) a.push(arguments[i]);
        return apply(native, undefined, a);
      };
      defineProperty(f, 'name', {value: name, configurable: true});
      return f;
    },
    call: function(fn, receiver, args) { return apply(fn, receiver, args); },
    accessor: function(obj, key, getter, setter, enumerable, configurable) {
      defineProperty(obj, key, {
        get: function() { return apply(getter, undefined, [this]); },
        set: function(v) { apply(setter, undefined, [this, v]); },
        enumerable: enumerable, configurable: configurable});
      return true;
    },
    define: function(obj, key, value, writable, enumerable, configurable) {
      defineProperty(obj, key, {value: value, writable: writable, enumerable: enumerable,
                                configurable: configurable});
      return true;
    },
    keys: function(o) { var k = []; for (var p in o) k.push(p); return k; },
    has: function(o, k) { return k in o; },
    remove: function(o, k) { return delete o[k]; },
    newArray: function(n) { return new Array(n); },
    newArrayBuffer: function(n) { return new ArrayBufferOf(n); },
    isDate: function(v) { return toString.call(v) === '[object Date]'; },
    isPromise: function(v) { return toString.call(v) === '[object Promise]'; },
    same: function(a, b) { return a === b; },
    getTag: function(o) { var d = ownDescriptor(o, tag); return d ? d.value : 0; },
    setTag: function(o, t) { defineProperty(o, tag, {value: t}); return true; }
  };
})())JS";

std::mutex g_contexts_mutex;
// Raw pointers, entered by Register and erased by the destructor, so the table keeps no context
// alive. Ids count up from 1 and are not handed out again, so an old id does not find a newer
// context, and 0 stands for none.
std::map<int, V8ContextImpl*> g_contexts;
int g_next_context_id = 1;

thread_local std::vector<CefRefPtr<V8ContextImpl>> t_context_stack;

std::string BytesToString(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  std::string out(static_cast<const char*>(data), size);
  g_bytes_unref(bytes);
  return out;
}

// Passes the length along, so a string with a zero byte inside is not cut short. The caller owns
// the result.
JSCValue* NewString(JSCContext* ctx, const std::string& s) {
  GBytes* bytes = g_bytes_new(s.data(), s.size());
  JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  return v;
}

bool IsIntegral(double d) { return std::isfinite(d) && std::floor(d) == d; }

// A primitive is a copy that needs no context and stays valid after its context is gone; an object
// holds one engine reference and is valid only while its context is. The last exception stays with
// the value: later successful reads leave it, while ClearException and a successful function call
// reset it.
class V8ValueImpl : public CefV8Value {
 public:
  enum class Kind { kUndefined, kNull, kBool, kNumber, kString, kObject };

  static CefRefPtr<V8ValueImpl> Primitive(Kind kind) { return new V8ValueImpl(kind); }

  V8ValueImpl(Kind kind) : kind_(kind) {}
  // Takes the reference of `object`.
  V8ValueImpl(JSCValue* object, V8ContextImpl* context)
      : kind_(Kind::kObject), object_(object), context_id_(context ? context->id() : 0) {}
  ~V8ValueImpl() override {
    if (object_) g_object_unref(object_);
  }

  bool bool_ = false;
  double number_ = 0;
  CefString string_;
  bool user_created_ = false;

  JSCValue* object() const { return object_; }
  Kind kind() const { return kind_; }

  // Materialises the value in `ctx` (a new reference).
  JSCValue* ToJsc(JSCContext* ctx) {
    switch (kind_) {
      case Kind::kUndefined: return jsc_value_new_undefined(ctx);
      case Kind::kNull: return jsc_value_new_null(ctx);
      case Kind::kBool: return jsc_value_new_boolean(ctx, bool_);
      case Kind::kNumber: return jsc_value_new_number(ctx, number_);
      case Kind::kString: return NewString(ctx, string_.ToString());
      // Returned with an added reference, so the caller can release the result the same way as a
      // freshly made primitive. `ctx` is not used for objects.
      case Kind::kObject: return object_ ? JSC_VALUE(g_object_ref(object_)) : jsc_value_new_undefined(ctx);
    }
    return jsc_value_new_undefined(ctx);
  }

  V8ContextImpl* Context() {
    V8ContextImpl* c = V8ContextImpl::FromId(context_id_);
    return c && c->IsValid() ? c : nullptr;
  }

  // CefV8Value
  bool IsValid() override { return kind_ != Kind::kObject || Context() != nullptr; }
  bool IsUndefined() override { return kind_ == Kind::kUndefined; }
  bool IsNull() override { return kind_ == Kind::kNull; }
  bool IsBool() override { return kind_ == Kind::kBool; }
  // The number tests overlap: 5 is int, unsigned and double, -1 is int and double, 3000000000 is
  // unsigned and double, 2.5 is double alone.
  bool IsInt() override {
    return kind_ == Kind::kNumber && IsIntegral(number_) && number_ >= INT32_MIN &&
           number_ <= INT32_MAX;
  }
  bool IsUInt() override {
    return kind_ == Kind::kNumber && IsIntegral(number_) && number_ >= 0 && number_ <= UINT32_MAX;
  }
  bool IsDouble() override { return kind_ == Kind::kNumber; }
  // Goes through a script helper and hence ObjectContext: off the renderer thread, or once the
  // context is invalid, the answer is false.
  bool IsDate() override { return HelperTest("isDate"); }
  bool IsString() override { return kind_ == Kind::kString; }
  bool IsObject() override { return kind_ == Kind::kObject; }
  bool IsArray() override { return kind_ == Kind::kObject && object_ && jsc_value_is_array(object_); }
  bool IsArrayBuffer() override {
    return kind_ == Kind::kObject && object_ && jsc_value_is_array_buffer(object_);
  }
  bool IsFunction() override {
    return kind_ == Kind::kObject && object_ && jsc_value_is_function(object_);
  }
  bool IsPromise() override { return HelperTest("isPromise"); }
  bool IsSame(CefRefPtr<CefV8Value> that) override {
    auto* other = static_cast<V8ValueImpl*>(that.get());
    if (!other || other->kind_ != kind_) return false;
    switch (kind_) {
      case Kind::kUndefined:
      case Kind::kNull: return true;
      case Kind::kBool: return bool_ == other->bool_;
      case Kind::kNumber: return number_ == other->number_;
      case Kind::kString: return string_ == other->string_;
      case Kind::kObject: {
        // The same engine reference settles it without a call; two different ones can still stand
        // for one script object, which the helper's === decides. Numbers compare with ==, so NaN
        // is not the same as itself.
        if (object_ == other->object_) return true;
        V8ContextImpl* c = Context();
        if (!c) return false;
        JSCValue* r = c->Call(c->Helper("same"), nullptr, {object_, other->object_}, nullptr);
        bool same = r && jsc_value_to_boolean(r);
        if (r) g_object_unref(r);
        return same;
      }
    }
    return false;
  }

  bool GetBoolValue() override { return kind_ == Kind::kBool && bool_; }
  int32_t GetIntValue() override {
    if (kind_ != Kind::kNumber || !std::isfinite(number_)) return 0;
    if (number_ >= INT32_MIN && number_ <= INT32_MAX) return static_cast<int32_t>(number_);
    // Out of range wraps modulo 2^32: 4294967297 gives 1 and 3000000000 gives -1294967296. The
    // step through int64_t is needed because converting a double straight to an integer type that
    // cannot hold it is undefined.
    return static_cast<int32_t>(static_cast<int64_t>(std::fmod(number_, 4294967296.0)));
  }
  uint32_t GetUIntValue() override {
    if (kind_ != Kind::kNumber || !std::isfinite(number_)) return 0;
    if (number_ >= 0 && number_ <= UINT32_MAX) return static_cast<uint32_t>(number_);
    // -1 fails the range test, keeps its value through fmod and becomes 4294967295, as script's
    // >>> 0 would make it.
    return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(number_, 4294967296.0)));
  }
  double GetDoubleValue() override { return kind_ == Kind::kNumber ? number_ : 0.0; }
  CefString GetStringValue() override { return kind_ == Kind::kString ? string_ : CefString(); }

  bool IsUserCreated() override { return user_created_; }
  bool HasException() override { return exception_ != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_.get(); }
  bool ClearException() override {
    exception_ = nullptr;
    return true;
  }
  bool WillRethrowExceptions() override { return rethrow_; }
  bool SetRethrowExceptions(bool rethrow) override {
    rethrow_ = rethrow;
    return true;
  }

  bool HasValue(const CefString& key) override { return KeyHelperBool("has", key); }
  bool HasValue(int index) override {
    if (index < 0) return false;
    return HasValue(CefString(std::to_string(index)));
  }
  bool DeleteValue(const CefString& key) override { return KeyHelperBool("remove", key); }
  bool DeleteValue(int index) override {
    if (index < 0) return false;
    return DeleteValue(CefString(std::to_string(index)));
  }
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
    V8ContextImpl* c = ObjectContext();
    if (!c) return nullptr;
    return WrapRead(jsc_value_object_get_property(object_, key.ToString().c_str()), c);
  }
  CefRefPtr<CefV8Value> GetValue(int index) override {
    V8ContextImpl* c = ObjectContext();
    if (!c || index < 0) return nullptr;
    return WrapRead(jsc_value_object_get_property_at_index(object_, static_cast<guint>(index)), c);
  }
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                PropertyAttribute attribute) override {
    V8ContextImpl* c = ObjectContext();
    if (!c || !value) return false;
    JSCValue* v = UnwrapValue(value, c);
    if (!v) return false;
    bool ok;
    // Without attributes this is a plain assignment, which can run a setter. With attributes the
    // property is defined on the object itself, and each V8 flag is turned into the opposite
    // descriptor field.
    if (attribute == V8_PROPERTY_ATTRIBUTE_NONE) {
      jsc_value_object_set_property(object_, key.ToString().c_str(), v);
      ok = !TakeException(c);
    } else {
      JSCValue* k = NewString(c->jsc(), key.ToString());
      // READONLY with DONTENUM, for example, gives writable false, enumerable false and
      // configurable true.
      JSCValue* w = jsc_value_new_boolean(c->jsc(), !(attribute & V8_PROPERTY_ATTRIBUTE_READONLY));
      JSCValue* e = jsc_value_new_boolean(c->jsc(), !(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM));
      JSCValue* f = jsc_value_new_boolean(c->jsc(), !(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE));
      ok = HelperBool(c, "define", {object_, k, v, w, e, f});
      g_object_unref(k);
      g_object_unref(w);
      g_object_unref(e);
      g_object_unref(f);
    }
    g_object_unref(v);
    return ok;
  }
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
    V8ContextImpl* c = ObjectContext();
    if (!c || !value || index < 0) return false;
    JSCValue* v = UnwrapValue(value, c);
    jsc_value_object_set_property_at_index(object_, static_cast<guint>(index), v);
    g_object_unref(v);
    return !TakeException(c);
  }
  bool SetValue(const CefString& key, PropertyAttribute attribute) override;
  // Lists enumerable string keys as for...in does, inherited ones included, and appends them to
  // `keys` without clearing it first. When the helper throws, as a proxy's trap can make it,
  // `keys` is left untouched.
  bool GetKeys(std::vector<CefString>& keys) override {
    V8ContextImpl* c = ObjectContext();
    if (!c) return false;
    CefRefPtr<V8ExceptionImpl> exception;
    JSCValue* arr = c->Call(c->Helper("keys"), nullptr, {object_}, &exception);
    if (!arr) {
      exception_ = exception;
      return false;
    }
    JSCValue* len = jsc_value_object_get_property(arr, "length");
    int n = static_cast<int>(jsc_value_to_int32(len));
    g_object_unref(len);
    for (int i = 0; i < n; ++i) {
      JSCValue* k = jsc_value_object_get_property_at_index(arr, static_cast<guint>(i));
      char* s = jsc_value_to_string(k);
      keys.push_back(CefString(s ? s : ""));
      g_free(s);
      g_object_unref(k);
    }
    g_object_unref(arr);
    TakeException(c);
    return true;
  }
  bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) override {
    V8ContextImpl* c = ObjectContext();
    if (!c) return false;
    // The data goes into the context's record for the script object, not into this wrapper, so
    // another wrapper of the same object finds it. It is kept until it is replaced or the context
    // is invalidated. An object that cannot be given a tag makes this fail.
    auto* extras = c->ExtrasOf(object_, true);
    if (!extras) return false;
    extras->user_data = user_data;
    return true;
  }
  CefRefPtr<CefBaseRefCounted> GetUserData() override {
    auto* extras = ExistingExtras();
    return extras ? extras->user_data : nullptr;
  }

  int GetArrayLength() override {
    V8ContextImpl* c = ObjectContext();
    if (!c || !jsc_value_is_array(object_)) return 0;
    JSCValue* len = jsc_value_object_get_property(object_, "length");
    int n = static_cast<int>(jsc_value_to_int32(len));
    g_object_unref(len);
    TakeException(c);
    return n;
  }
  size_t GetArrayBufferByteLength() override {
    if (!IsArrayBuffer()) return 0;
    gsize size = 0;
    jsc_value_array_buffer_get_data(object_, &size);
    return size;
  }
  void* GetArrayBufferData() override {
    if (!IsArrayBuffer()) return nullptr;
    gsize size = 0;
    // Points into the engine's buffer, not at a copy: script sees what is written there, and the
    // pointer must not be used after the buffer is gone.
    return jsc_value_array_buffer_get_data(object_, &size);
  }

  CefString GetFunctionName() override {
    V8ContextImpl* c = ObjectContext();
    if (!c || !jsc_value_is_function(object_)) return CefString();
    auto* extras = c->ExtrasOf(object_, false);
    // The name given to CreateFunction wins, because script can redefine the `name` property; that
    // property is used only when it is a string.
    if (extras && !extras->function_name.empty()) return extras->function_name;
    JSCValue* name = jsc_value_object_get_property(object_, "name");
    char* s = jsc_value_is_string(name) ? jsc_value_to_string(name) : nullptr;
    CefString result(s ? s : "");
    g_free(s);
    g_object_unref(name);
    TakeException(c);
    return result;
  }
  CefRefPtr<CefV8Handler> GetFunctionHandler() override {
    auto* extras = ExistingExtras();
    return extras ? extras->handler : nullptr;
  }
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments) override {
    V8ContextImpl* current = CurrentContextImpl();
    // Runs in the innermost valid context of this thread, and in the function's own when none is
    // entered.
    return ExecuteFunctionWithContext(current ? current : Context(), object, arguments);
  }
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                   CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments) override;

 private:
  // Engine objects are used on the renderer thread only.
  V8ContextImpl* ObjectContext() {
    // The gate for engine access: null for primitives, off the renderer thread and for an invalid
    // context, so callers test one pointer.
    if (kind_ != Kind::kObject || !object_ || !CefCurrentlyOn(TID_RENDERER)) return nullptr;
    return Context();
  }
  bool TakeException(V8ContextImpl* c) {
    // Taking also clears the exception in the context, so it is not blamed on the next operation.
    // When there is none, an older stored exception stays in place.
    CefRefPtr<V8ExceptionImpl> e = V8ExceptionImpl::Take(c->jsc());
    if (!e) return false;
    exception_ = e;
    return true;
  }
  // What the context keeps beside this object, when it keeps anything.
  V8ContextImpl::ObjectExtras* ExistingExtras() {
    V8ContextImpl* c = ObjectContext();
    return c ? c->ExtrasOf(object_, false) : nullptr;
  }
  // The helper `name` on this object and a key.
  bool KeyHelperBool(const char* name, const CefString& key) {
    V8ContextImpl* c = ObjectContext();
    if (!c) return false;
    JSCValue* k = NewString(c->jsc(), key.ToString());
    bool result = HelperBool(c, name, {object_, k});
    g_object_unref(k);
    return result;
  }
  // A value read from this object, or null when the read threw.
  CefRefPtr<CefV8Value> WrapRead(JSCValue* v, V8ContextImpl* c) {
    // The reference is used up either way: dropped here after a throw, otherwise taken over by
    // WrapValue. After a throw the result is null, whereas a missing property comes back as an
    // undefined value.
    if (TakeException(c)) {
      if (v) g_object_unref(v);
      return nullptr;
    }
    return WrapValue(v, c);
  }
  bool HelperBool(V8ContextImpl* c, const char* name, const std::vector<JSCValue*>& args) {
    CefRefPtr<V8ExceptionImpl> exception;
    JSCValue* r = c->Call(c->Helper(name), nullptr, args, &exception);
    if (!r) {
      exception_ = exception;
      return false;
    }
    bool b = jsc_value_to_boolean(r);
    g_object_unref(r);
    return b;
  }
  bool HelperTest(const char* name) {
    V8ContextImpl* c = ObjectContext();
    if (!c) return false;
    return HelperBool(c, name, {object_});
  }

  Kind kind_;
  JSCValue* object_ = nullptr;
  int context_id_ = 0;
  CefRefPtr<V8ExceptionImpl> exception_;
  bool rethrow_ = false;
  IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

// Native function bindings; owned by the engine's function object.
struct NativeBinding {
  // An id rather than a reference, so a function the engine keeps does not keep the context alive.
  int context_id = 0;
  NativeFunction fn;
};

// Run by the engine when it frees the function, which releases what `fn` captured, such as a
// handler or accessor.
void DestroyBinding(gpointer data) { delete static_cast<NativeBinding*>(data); }

// Entry point for script calling native code. It relies on the `wrap` helper having put the
// receiver in front: for (o, 1, 2) the receiver is o and the list holds 1 and 2.
JSCValue* NativeTrampoline(GPtrArray* args, gpointer user_data) {
  auto* binding = static_cast<NativeBinding*>(user_data);
  JSCContext* jctx = jsc_context_get_current();
  V8ContextImpl* context = V8ContextImpl::FromId(binding->context_id);
  // Script that still holds a function can call it after its context was invalidated; such a call
  // returns undefined without reaching the handler.
  if (!context || !context->IsValid() || !jctx) {
    return jctx ? jsc_value_new_undefined(jctx) : nullptr;
  }
  // Makes this context current for the handler, which needs one to create objects; it is popped
  // again on each way out.
  ScopedContext scope(context);
  CefRefPtr<CefV8Value> receiver;
  CefV8ValueList list;
  for (guint i = 0; i < args->len; ++i) {
    auto* v = static_cast<JSCValue*>(g_ptr_array_index(args, i));
    // The array keeps its own reference and WrapValue uses one up, so one is added.
    CefRefPtr<CefV8Value> wrapped = WrapValue(JSC_VALUE(g_object_ref(v)), context);
    if (i == 0)
      receiver = wrapped;
    else
      list.push_back(wrapped);
  }
  CefString exception;
  CefRefPtr<CefV8Value> result;
  // A C++ exception must not unwind through the engine's frames, so it is turned into a script
  // exception.
  try {
    result = binding->fn(receiver, list, exception);
  } catch (const std::exception& e) {
    exception = CefString(std::string("Native error: ") + e.what());
  } catch (...) {
    exception = CefString("Native error");
  }
  // A message wins over a result, and an empty message counts as no exception.
  if (!exception.empty()) {
    jsc_context_throw(jctx, exception.ToString().c_str());
    return jsc_value_new_undefined(jctx);
  }
  if (!result) return jsc_value_new_undefined(jctx);
  // Null when the handler invalidated the context during the call; script then gets undefined.
  JSCValue* out = UnwrapValue(result, context);
  return out ? out : jsc_value_new_undefined(jctx);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Exceptions

CefRefPtr<V8ExceptionImpl> V8ExceptionImpl::Take(JSCContext* context) {
  if (!context) return nullptr;
  JSCException* e = jsc_context_get_exception(context);
  if (!e) return nullptr;
  // The context owns the exception, so a reference is taken before clearing lets go of it.
  g_object_ref(e);
  jsc_context_clear_exception(context);
  const char* name = jsc_exception_get_name(e);
  const char* message = jsc_exception_get_message(e);
  const char* uri = jsc_exception_get_source_uri(e);
  // Name and message are joined behind the prefix: TypeError and "x is not a function" give
  // "Uncaught TypeError: x is not a function". Without a name only the message follows.
  std::string text = "Uncaught ";
  if (name && *name) text += std::string(name) + ": ";
  text += message ? message : "";
  CefRefPtr<V8ExceptionImpl> result =
      new V8ExceptionImpl(text, uri ? uri : "", static_cast<int>(jsc_exception_get_line_number(e)),
                          static_cast<int>(jsc_exception_get_column_number(e)));
  // The original is kept so that a rethrow can pass on the same exception rather than its text.
  result->raw_ = e;
  return result;
}

V8ExceptionImpl::~V8ExceptionImpl() {
  if (raw_) g_object_unref(raw_);
}

// ---------------------------------------------------------------------------------------------
// Contexts

V8ContextImpl::V8ContextImpl(JSCVirtualMachine* vm, CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame)
    : browser_(browser), frame_(frame) {
  context_ = jsc_context_new_with_virtual_machine(vm);
  Register();
}

V8ContextImpl::V8ContextImpl(JSCContext* frame_context, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : browser_(browser), frame_(frame) {
  context_ = JSC_CONTEXT(g_object_ref(frame_context));
  owns_context_ = false;
  Register();
}

void V8ContextImpl::Register() {
  {
    std::lock_guard<std::mutex> lock(g_contexts_mutex);
    id_ = g_next_context_id++;
    g_contexts[id_] = this;
  }
  helpers_ = jsc_context_evaluate_with_source_uri(context_, kHelperSource, -1,
                                                  "orvik-internal:helpers", 1);
  if (CefRefPtr<V8ExceptionImpl> e = V8ExceptionImpl::Take(context_)) {
    LOG(ERROR) << "Script helpers failed: " << e->GetMessage().ToString();
  }
}

V8ContextImpl::~V8ContextImpl() {
  {
    std::lock_guard<std::mutex> lock(g_contexts_mutex);
    g_contexts.erase(id_);
  }
  if (helpers_) g_object_unref(helpers_);
  if (context_) g_object_unref(context_);
}

V8ContextImpl* V8ContextImpl::FromId(int id) {
  // The lock covers the lookup only. The pointer carries no reference and may lead to an
  // invalidated context, which is why callers test IsValid.
  std::lock_guard<std::mutex> lock(g_contexts_mutex);
  auto it = g_contexts.find(id);
  return it == g_contexts.end() ? nullptr : it->second;
}

void V8ContextImpl::Invalidate() {
  if (!valid_) return;
  // Falls first, so anything run by the releases below already finds the context unusable.
  // Clearing the extras lets go of handlers, accessors and user data, which may themselves hold
  // values of this context.
  valid_ = false;
  extras_.clear();
  browser_ = nullptr;
  frame_ = nullptr;
  if (helpers_) {
    g_object_unref(helpers_);
    helpers_ = nullptr;
  }
  // The engine context lives until the last value made in it is gone; clearing the global's
  // properties lets the collector take the page's objects now. A frame's context belongs to the
  // web engine, which keeps it for the frame's next document.
  if (context_ && owns_context_) {
    JSCValue* r = jsc_context_evaluate_with_source_uri(
        context_,
        "(function(){var g=globalThis;Object.getOwnPropertyNames(g).forEach(function(k){"
        "var d=Object.getOwnPropertyDescriptor(g,k);if(d&&d.configurable)delete g[k];});})()",
        -1, "orvik-internal:release", 1);
    if (r) g_object_unref(r);
    jsc_context_clear_exception(context_);
  }
}

JSCValue* V8ContextImpl::Helper(const char* name) {
  // Null after Invalidate; Call accepts that and returns null, so the two can be nested without a
  // test in between.
  if (!helpers_) return nullptr;
  // The helper object holds the function; the reference returned here is dropped by the
  // caller's Call.
  return jsc_value_object_get_property(helpers_, name);
}

JSCValue* V8ContextImpl::Evaluate(const std::string& code, const std::string& url, int line,
                                  CefRefPtr<V8ExceptionImpl>* exception) {
  if (!valid_) return nullptr;
  // The script may drop the last outside reference to this context; `keep` holds it until the
  // scope has been popped and context_ has been read again.
  CefRefPtr<V8ContextImpl> keep(this);
  ScopedContext scope(this);
  JSCValue* result = jsc_context_evaluate_with_source_uri(
      context_, code.data(), static_cast<gssize>(code.size()), url.empty() ? nullptr : url.c_str(),
      static_cast<guint>(line > 0 ? line : 1));
  CefRefPtr<V8ExceptionImpl> e = V8ExceptionImpl::Take(context_);
  if (e) {
    if (result) g_object_unref(result);
    if (exception) *exception = e;
    return nullptr;
  }
  // Success yields a value even when the engine returned nothing, so null can stand for failure.
  // `exception` is written only when the script threw; for an invalid context it stays as it was.
  return result ? result : jsc_value_new_undefined(context_);
}

JSCValue* V8ContextImpl::Call(JSCValue* function, JSCValue* receiver,
                              const std::vector<JSCValue*>& args,
                              CefRefPtr<V8ExceptionImpl>* exception) {
  // `function` is a reference the call takes over (helpers) or borrows (see callers).
  if (!valid_ || !function) {
    // `function` is released on each path, so a caller that wants to keep it passes an added
    // reference, as ExecuteFunctionWithContext does. `receiver` and `args` remain the caller's.
    if (function) g_object_unref(function);
    return nullptr;
  }
  CefRefPtr<V8ContextImpl> keep(this);
  ScopedContext scope(this);
  JSCValue* result = nullptr;
  if (jsc_value_is_function(function)) {
    GPtrArray* array = g_ptr_array_new_with_free_func(g_object_unref);
    // The array frees its elements with g_object_unref, so each gets a reference of its own.
    for (JSCValue* a : args) g_ptr_array_add(array, g_object_ref(a));
    JSCValue* list = jsc_value_new_array_from_garray(context_, array);
    g_ptr_array_unref(array);
    JSCValue* self = receiver ? JSC_VALUE(g_object_ref(receiver)) : jsc_context_get_global_object(context_);
    JSCValue* call = nullptr;
    if (helpers_) call = jsc_value_object_get_property(helpers_, "call");
    // The C call takes no receiver, so the target goes through the `call` helper, which applies it
    // with one. Testing for a key, for example, ends up as apply(has, global, [object, key]).
    if (call && jsc_value_is_function(call) && function != call) {
      JSCValue* params[] = {function, self, list};
      result = jsc_value_function_callv(call, 3, params);
    } else {
      // The helper itself (receiver unused by helpers).
      std::vector<JSCValue*> params(args.begin(), args.end());
      result = jsc_value_function_callv(function, static_cast<guint>(params.size()), params.data());
    }
    if (call) g_object_unref(call);
    g_object_unref(self);
    g_object_unref(list);
  }
  g_object_unref(function);
  CefRefPtr<V8ExceptionImpl> e = V8ExceptionImpl::Take(context_);
  if (e) {
    if (result) g_object_unref(result);
    if (exception) *exception = e;
    return nullptr;
  }
  return result ? result : jsc_value_new_undefined(context_);
}

// Finds the native side of a script object through a number stored on the object under the
// helpers' tag, so it does not depend on which wrapper is used. 0 means untagged; with `create`
// such an object gets the next number and an empty record.
V8ContextImpl::ObjectExtras* V8ContextImpl::ExtrasOf(JSCValue* object, bool create) {
  if (!valid_ || !object || !jsc_value_is_object(object)) return nullptr;
  JSCValue* tag = Call(Helper("getTag"), nullptr, {object}, nullptr);
  int id = tag ? jsc_value_to_int32(tag) : 0;
  if (tag) g_object_unref(tag);
  if (id > 0) {
    auto it = extras_.find(id);
    if (it != extras_.end()) return &it->second;
  }
  if (!create) return nullptr;
  id = next_extras_id_++;
  JSCValue* t = jsc_value_new_number(context_, id);
  JSCValue* ok = Call(Helper("setTag"), nullptr, {object, t}, nullptr);
  g_object_unref(t);
  if (!ok) return nullptr;  // frozen objects cannot carry native parts
  g_object_unref(ok);
  return &extras_[id];
}

CefRefPtr<CefV8Value> V8ContextImpl::GetGlobal() {
  if (!valid_) return nullptr;
  return WrapValue(jsc_context_get_global_object(context_), this);
}

bool V8ContextImpl::Enter() {
  if (!valid_) return false;
  t_context_stack.push_back(this);
  return true;
}

bool V8ContextImpl::Exit() {
  // Contexts must be left in reverse order: after A.Enter() and B.Enter(), A.Exit() fails until
  // B.Exit() is done. Validity is not asked, so an invalidated context can still be left.
  if (t_context_stack.empty() || t_context_stack.back().get() != this) return false;
  t_context_stack.pop_back();
  return true;
}

bool V8ContextImpl::IsSame(CefRefPtr<CefV8Context> that) { return that.get() == this; }

bool V8ContextImpl::Eval(const CefString& code, const CefString& script_url, int start_line,
                         CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) {
  // Cleared first, so the caller does not see results of an earlier call. An invalid context gives
  // false with no exception.
  retval = nullptr;
  exception = nullptr;
  if (!valid_) return false;
  CefRefPtr<V8ExceptionImpl> e;
  JSCValue* result = Evaluate(code.ToString(), script_url.ToString(), start_line, &e);
  if (!result) {
    exception = e.get();
    return false;
  }
  retval = WrapValue(result, this);
  return true;
}

// Pushes and pops without a test, so whatever runs in between must undo its own Enter calls;
// otherwise the wrong entry is popped.
ScopedContext::ScopedContext(V8ContextImpl* context) { t_context_stack.push_back(context); }
ScopedContext::~ScopedContext() { t_context_stack.pop_back(); }

V8ContextImpl* CurrentContextImpl() {
  // From the innermost outwards, past invalidated ones: with A entered, then B, and B invalidated,
  // A is current.
  for (auto it = t_context_stack.rbegin(); it != t_context_stack.rend(); ++it) {
    if ((*it)->IsValid()) return it->get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Values

CefRefPtr<CefV8Value> WrapValue(JSCValue* value, V8ContextImpl* context) {
  // Uses up the reference to `value` in each case: an object wrapper keeps it, a primitive is
  // copied and the reference dropped at the end.
  if (!value) return nullptr;
  CefRefPtr<V8ValueImpl> result;
  if (jsc_value_is_undefined(value)) {
    result = V8ValueImpl::Primitive(V8ValueImpl::Kind::kUndefined);
  } else if (jsc_value_is_null(value)) {
    result = V8ValueImpl::Primitive(V8ValueImpl::Kind::kNull);
  } else if (jsc_value_is_boolean(value)) {
    result = V8ValueImpl::Primitive(V8ValueImpl::Kind::kBool);
    result->bool_ = jsc_value_to_boolean(value);
  } else if (jsc_value_is_number(value)) {
    result = V8ValueImpl::Primitive(V8ValueImpl::Kind::kNumber);
    result->number_ = jsc_value_to_double(value);
  } else if (jsc_value_is_string(value)) {
    result = V8ValueImpl::Primitive(V8ValueImpl::Kind::kString);
    result->string_ = CefString(BytesToString(jsc_value_to_string_as_bytes(value)));
  } else if (jsc_value_is_object(value)) {
    return new V8ValueImpl(value, context);  // takes the reference
  } else {
    // Symbols and big integers read as undefined.
    result = V8ValueImpl::Primitive(V8ValueImpl::Kind::kUndefined);
  }
  g_object_unref(value);
  return result.get();
}

JSCValue* UnwrapValue(CefRefPtr<CefV8Value> value, V8ContextImpl* context) {
  // The caller owns the result. The cast expects a value made by this code; a null pointer gives
  // null, not undefined.
  if (!value || !context || !context->IsValid()) return nullptr;
  return static_cast<V8ValueImpl*>(value.get())->ToJsc(context->jsc());
}

JSCValue* MakeNativeFunction(V8ContextImpl* context, const std::string& name, NativeFunction fn) {
  if (!context || !context->IsValid()) return nullptr;
  auto* binding = new NativeBinding{context->id(), std::move(fn)};
  JSCValue* native = jsc_value_new_function_variadic(context->jsc(), nullptr,
                                                     G_CALLBACK(NativeTrampoline), binding,
                                                     DestroyBinding, JSC_TYPE_VALUE);
  JSCValue* n = NewString(context->jsc(), name);
  // Script gets the wrapper, which keeps `native` alive through its closure, so the local
  // reference can go. The result is null when the helper failed.
  JSCValue* wrapped = context->Call(context->Helper("wrap"), nullptr, {native, n}, nullptr);
  g_object_unref(n);
  g_object_unref(native);
  return wrapped;
}

bool V8ValueImpl::SetValue(const CefString& key, PropertyAttribute attribute) {
  V8ContextImpl* c = ObjectContext();
  if (!c) return false;
  auto* extras = c->ExtrasOf(object_, false);
  if (!extras || !extras->accessor) return false;
  CefRefPtr<CefV8Accessor> accessor = extras->accessor;
  std::string name = key.ToString();
  JSCValue* getter = MakeNativeFunction(
      c, "get " + name,
      [accessor, key](CefRefPtr<CefV8Value> receiver, const CefV8ValueList& args,
                      CefString& exception) -> CefRefPtr<CefV8Value> {
        // The `accessor` helper calls with the object as first argument, and `wrap` puts its own
        // `this` in front of that, so the object is args[0] and not the receiver. For the setter
        // below, the new value follows as args[1].
        CefRefPtr<CefV8Value> object = args.empty() ? receiver : args[0];
        CefRefPtr<CefV8Value> retval;
        if (!accessor->Get(key, object, retval, exception)) return nullptr;
        return retval;
      });
  JSCValue* setter = MakeNativeFunction(
      c, "set " + name,
      [accessor, key](CefRefPtr<CefV8Value> receiver, const CefV8ValueList& args,
                      CefString& exception) -> CefRefPtr<CefV8Value> {
        CefRefPtr<CefV8Value> object = args.empty() ? receiver : args[0];
        CefRefPtr<CefV8Value> value = args.size() > 1 ? args[1] : CefV8Value::CreateUndefined();
        accessor->Set(key, object, value, exception);
        return nullptr;
      });
  if (!getter || !setter) {
    if (getter) g_object_unref(getter);
    if (setter) g_object_unref(setter);
    return false;
  }
  JSCValue* k = NewString(c->jsc(), name);
  JSCValue* e = jsc_value_new_boolean(c->jsc(), !(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM));
  JSCValue* f = jsc_value_new_boolean(c->jsc(), !(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE));
  bool ok = HelperBool(c, "accessor", {object_, k, getter, setter, e, f});
  g_object_unref(k);
  g_object_unref(e);
  g_object_unref(f);
  g_object_unref(getter);
  g_object_unref(setter);
  return ok;
}

CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                              CefRefPtr<CefV8Value> object,
                                                              const CefV8ValueList& arguments) {
  auto* c = static_cast<V8ContextImpl*>(context.get());
  if (!c || !c->IsValid() || !IsFunction() || !IsValid()) return nullptr;
  JSCValue* receiver = nullptr;
  if (object) {
    if (!object->IsObject()) return nullptr;
    receiver = UnwrapValue(object, c);
  }
  std::vector<JSCValue*> args;
  for (const auto& a : arguments) {
    // A null entry becomes undefined, so the arguments behind it keep their positions.
    JSCValue* v = a ? UnwrapValue(a, c) : jsc_value_new_undefined(c->jsc());
    args.push_back(v ? v : jsc_value_new_undefined(c->jsc()));
  }
  CefRefPtr<V8ExceptionImpl> exception;
  // ExecuteFunctionWithContext uses the context's global as receiver when none is given.
  JSCValue* result = c->Call(JSC_VALUE(g_object_ref(object_)), receiver, args, &exception);
  for (JSCValue* v : args) g_object_unref(v);
  if (receiver) g_object_unref(receiver);
  if (!result) {
    exception_ = exception;
    // Call has popped its own scope by now, so the current context is the one this call was made
    // from; the exception is raised there, for the script that called the native code.
    if (rethrow_ && exception && exception->raw() && CurrentContextImpl()) {
      jsc_context_throw_exception(CurrentContextImpl()->jsc(), exception->raw());
    }
    return nullptr;
  }
  exception_ = nullptr;
  return WrapValue(result, c);
}

}  // namespace cef_page

// -----------------------------------------------------------------------------------------------
// Static API

using cef_page::CurrentContextImpl;
using cef_page::V8ContextImpl;
using cef_page::V8ValueImpl;

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return CurrentContextImpl(); }

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  // From the outermost entry, unlike CurrentContextImpl: with A entered and then B, this is A
  // while B is current.
  for (auto& c : cef_page::t_context_stack) {
    if (c->IsValid()) return c.get();
  }
  return nullptr;
}

bool CefV8Context::InContext() { return CurrentContextImpl() != nullptr; }

namespace cef_page {
// The engine reports no frames of a stack; the trace is valid and empty.
class EmptyStackTrace : public CefV8StackTrace {
 public:
  bool IsValid() override { return true; }
  int GetFrameCount() override { return 0; }
  CefRefPtr<CefV8StackFrame> GetFrame(int) override { return nullptr; }
  IMPLEMENT_REFCOUNTING(EmptyStackTrace);
};
}  // namespace cef_page

CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int) { return new cef_page::EmptyStackTrace(); }

// Primitives need no current context. The flag tells values made by native code from those
// WrapValue reads out of script.
CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  auto v = V8ValueImpl::Primitive(V8ValueImpl::Kind::kUndefined);
  v->user_created_ = true;
  return v.get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  auto v = V8ValueImpl::Primitive(V8ValueImpl::Kind::kNull);
  v->user_created_ = true;
  return v.get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  auto v = V8ValueImpl::Primitive(V8ValueImpl::Kind::kBool);
  v->bool_ = value;
  v->user_created_ = true;
  return v.get();
}
// A double holds each 32-bit integer exactly, so nothing is lost; the value does not remember how
// it was made, and CreateInt(5) also passes IsUInt.
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) { return CreateDouble(value); }
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) { return CreateDouble(value); }
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  auto v = V8ValueImpl::Primitive(V8ValueImpl::Kind::kNumber);
  v->number_ = value;
  v->user_created_ = true;
  return v.get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  auto v = V8ValueImpl::Primitive(V8ValueImpl::Kind::kString);
  v->string_ = value;
  v->user_created_ = true;
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
  V8ContextImpl* c = CurrentContextImpl();
  if (!c) return nullptr;
  if (interceptor) LOG(WARNING) << "CefV8Interceptor is not supported; ignored";
  JSCValue* obj = jsc_value_new_object(c->jsc(), nullptr, nullptr);
  if (accessor) {
    // Kept in the object's record, where SetValue with a key and attributes alone looks for it.
    auto* extras = c->ExtrasOf(obj, true);
    if (extras) extras->accessor = accessor;
  }
  auto v = cef_page::WrapValue(obj, c);
  static_cast<V8ValueImpl*>(v.get())->user_created_ = true;
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  V8ContextImpl* c = CurrentContextImpl();
  if (!c) return nullptr;
  // A negative length becomes 0. `new Array(3)` has length 3 but no elements, so reading one
  // normally gives undefined.
  JSCValue* n = jsc_value_new_number(c->jsc(), length < 0 ? 0 : length);
  JSCValue* arr = c->Call(c->Helper("newArray"), nullptr, {n}, nullptr);
  g_object_unref(n);
  if (!arr) return nullptr;
  auto v = cef_page::WrapValue(arr, c);
  static_cast<V8ValueImpl*>(v.get())->user_created_ = true;
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateArrayBufferWithCopy(void* buffer, size_t length) {
  V8ContextImpl* c = CurrentContextImpl();
  if (!c) return nullptr;
  // The buffer's memory is the engine's own: a buffer over memory of ours would need the engine's
  // memory cage turned off, which a web process refuses (it ends the process).
  JSCValue* n = jsc_value_new_number(c->jsc(), static_cast<double>(length));
  JSCValue* ab = c->Call(c->Helper("newArrayBuffer"), nullptr, {n}, nullptr);
  g_object_unref(n);
  if (!ab) return nullptr;
  gsize size = 0;
  void* data = jsc_value_is_array_buffer(ab) ? jsc_value_array_buffer_get_data(ab, &size) : nullptr;
  // `size` stays 0 when the result is no buffer, so a wrong kind or size is caught before bytes
  // are copied; a length of 0 may come without data.
  if (size != length || (length && !data)) {
    g_object_unref(ab);
    return nullptr;
  }
  // A null `buffer` with a length leaves the zeros of a new ArrayBuffer.
  if (length && buffer) std::memcpy(data, buffer, length);
  auto v = cef_page::WrapValue(ab, c);
  static_cast<V8ValueImpl*>(v.get())->user_created_ = true;
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
  V8ContextImpl* c = CurrentContextImpl();
  if (!c || !handler) return nullptr;
  JSCValue* fn = cef_page::MakeNativeFunction(
      c, name.ToString(),
      [handler, name](CefRefPtr<CefV8Value> receiver, const CefV8ValueList& args,
                      CefString& exception) -> CefRefPtr<CefV8Value> {
        CefRefPtr<CefV8Value> retval;
        // False from Execute gives script undefined, unless exception text was set, which the
        // trampoline throws.
        if (!handler->Execute(name, receiver, args, retval, exception)) return nullptr;
        return retval;
      });
  if (!fn) return nullptr;
  if (auto* extras = c->ExtrasOf(fn, true)) {
    extras->handler = handler;
    extras->function_name = name;
  }
  auto v = cef_page::WrapValue(fn, c);
  static_cast<V8ValueImpl*>(v.get())->user_created_ = true;
  return v;
}
