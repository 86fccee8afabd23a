// The extension's scripts in a page: functions evaluated in the page and called there.
#pragma once

#include <jsc/jsc.h>

namespace web_ext {

// Calls the function `source` evaluates to in `context` with `argument` (or none); the result,
// or null. A page's own failure there is cleared: it is not the caller's.
inline JSCValue* CallIn(JSCContext* context, const char* source, JSCValue* argument) {
  JSCValue* fn = jsc_context_evaluate(context, source, -1);
  JSCValue* result = nullptr;
  if (fn && jsc_value_is_function(fn))
    result = argument ? jsc_value_function_call(fn, JSC_TYPE_VALUE, argument, G_TYPE_NONE)
                      : jsc_value_function_call(fn, G_TYPE_NONE);
  if (fn) g_object_unref(fn);
  jsc_context_clear_exception(context);
  return result;
}

// Runs `code`, a function of one argument, with `fn` (taken).
inline void CallHook(JSCContext* context, const char* code, JSCValue* fn) {
  if (JSCValue* result = CallIn(context, code, fn)) g_object_unref(result);
  g_object_unref(fn);
}

}  // namespace web_ext
