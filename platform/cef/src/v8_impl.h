// JavaScriptCore behind the CefV8 classes. Renderer thread only.
#pragma once

#include <jsc/jsc.h>

#include <functional>
#include <map>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_v8.h"

namespace cef_page {

class V8ContextImpl;

// Exception taken from the engine (or made from a native message).
class V8ExceptionImpl : public CefV8Exception {
 public:
  V8ExceptionImpl(std::string message, std::string resource, int line, int column)
      : message_(std::move(message)), resource_(std::move(resource)), line_(line), column_(column) {}
  // Takes and clears the pending exception of `context`; null when there is none.
  static CefRefPtr<V8ExceptionImpl> Take(JSCContext* context);

  CefString GetMessage() override { return message_; }
  CefString GetSourceLine() override { return CefString(); }
  CefString GetScriptResourceName() override { return resource_; }
  int GetLineNumber() override { return line_; }
  int GetStartPosition() override { return 0; }
  int GetEndPosition() override { return 0; }
  int GetStartColumn() override { return column_ > 0 ? column_ - 1 : 0; }
  int GetEndColumn() override { return column_; }

  // The thrown value as the engine reported it (for rethrowing); may be null.
  JSCException* raw() const { return raw_; }
  ~V8ExceptionImpl() override;

 private:
  std::string message_;
  std::string resource_;
  int line_ = 0;
  int column_ = 0;
  JSCException* raw_ = nullptr;
  IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

// One frame's context; owns a JSCContext of the renderer's virtual machine.
class V8ContextImpl : public CefV8Context {
 public:
  V8ContextImpl(JSCVirtualMachine* vm, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  // Over a context the web engine made for a frame (takes a reference).
  V8ContextImpl(JSCContext* frame_context, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  ~V8ContextImpl() override;

  static V8ContextImpl* FromId(int id);

  int id() const { return id_; }
  JSCContext* jsc() const { return context_; }
  // Drops the browser, frame and engine objects; the context stays invalid afterwards.
  void Invalidate();

  // Evaluates guarded: returns the result (a new reference) or null with `exception` set.
  JSCValue* Evaluate(const std::string& code, const std::string& url, int line,
                     CefRefPtr<V8ExceptionImpl>* exception);
  // Calls a function guarded with an explicit receiver (null: the global object).
  JSCValue* Call(JSCValue* function, JSCValue* receiver, const std::vector<JSCValue*>& args,
                 CefRefPtr<V8ExceptionImpl>* exception);
  // A function of the context's internal helper object (owned by the context).
  JSCValue* Helper(const char* name);

  // Side table for objects with native parts (accessor, handler, user data).
  struct ObjectExtras {
    CefRefPtr<CefV8Accessor> accessor;
    CefRefPtr<CefV8Handler> handler;
    CefString function_name;
    CefRefPtr<CefBaseRefCounted> user_data;
  };
  ObjectExtras* ExtrasOf(JSCValue* object, bool create);

  // CefV8Context
  bool IsValid() override { return valid_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  CefRefPtr<CefV8Value> GetGlobal() override;
  bool Enter() override;
  bool Exit() override;
  bool IsSame(CefRefPtr<CefV8Context> that) override;
  bool Eval(const CefString& code, const CefString& script_url, int start_line,
            CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) override;

 private:
  void Register();
  int id_;
  bool valid_ = true;
  bool owns_context_ = true;
  JSCContext* context_ = nullptr;
  JSCValue* helpers_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  std::map<int, ObjectExtras> extras_;
  int next_extras_id_ = 1;
  IMPLEMENT_REFCOUNTING(V8ContextImpl);
};

// Makes `context` current for the lifetime of the object.
class ScopedContext {
 public:
  explicit ScopedContext(V8ContextImpl* context);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
};

// Wraps an engine value (takes the reference) into a CefV8Value.
CefRefPtr<CefV8Value> WrapValue(JSCValue* value, V8ContextImpl* context);
// The engine form of a value, made in `context` for primitives (a new reference).
JSCValue* UnwrapValue(CefRefPtr<CefV8Value> value, V8ContextImpl* context);
// The innermost current context (raw; null when none).
V8ContextImpl* CurrentContextImpl();

// Makes a native function in `context` that calls `fn(receiver, args)`; a non-empty exception
// text is thrown as an Error. Used by the page's own built-ins.
using NativeFunction = std::function<CefRefPtr<CefV8Value>(
    CefRefPtr<CefV8Value> receiver, const CefV8ValueList& args, CefString& exception)>;
JSCValue* MakeNativeFunction(V8ContextImpl* context, const std::string& name, NativeFunction fn);

}  // namespace cef_page
