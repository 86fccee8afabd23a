// Leaks our own memory under the stacks that the tree's leak suppressions are about: inside a
// once-only initialiser and inside a native function that a script calls. The leak checker must
// report both, and nothing of the script engine's own.
#include <jsc/jsc.h>

#include <cstdio>
#include <mutex>

namespace {

void* volatile g_sink = nullptr;

__attribute__((noinline)) void PlantedLeakUnderOnce() { g_sink = new int[7]; }

__attribute__((noinline)) void PlantedLeakUnderScript() { g_sink = new char[33]; }

void CalledByScript(gpointer) { PlantedLeakUnderScript(); }

}  // namespace

int main() {
  static std::once_flag once;
  std::call_once(once, PlantedLeakUnderOnce);
  JSCContext* context = jsc_context_new();
  JSCValue* function = jsc_value_new_function(context, "plant", G_CALLBACK(CalledByScript), nullptr, nullptr,
                                              G_TYPE_NONE, 0);
  jsc_context_set_value(context, "plant", function);
  g_object_unref(function);
  JSCValue* result = jsc_context_evaluate(context, "plant(); [1, 2, 3].map(x => x * 2).join(',')", -1);
  char* text = jsc_value_to_string(result);
  std::printf("script gave %s\n", text);
  std::fflush(stdout);  // the leak check ends the process before the buffers would be
  g_free(text);
  g_object_unref(result);
  g_object_unref(context);
  g_sink = nullptr;
  return 0;
}
