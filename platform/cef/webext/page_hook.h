// The extension's scripts in a page: a function of one argument, called with a native function.
#pragma once

#include <jsc/jsc.h>

namespace web_ext {

// Runs `code`, a function of one argument, with `fn` (taken).
inline void CallHook(JSCContext* context, const char* code, JSCValue* fn) {
  JSCValue* hook = jsc_context_evaluate(context, code, -1);
  if (hook && jsc_value_is_function(hook)) {
    JSCValue* result = jsc_value_function_call(hook, JSC_TYPE_VALUE, fn, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (hook) g_object_unref(hook);
  g_object_unref(fn);
}

}  // namespace web_ext
