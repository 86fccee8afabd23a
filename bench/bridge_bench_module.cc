// The benchmark's renderer application as a library for the web engine's web process.
#include "bench/bridge_bench_renderer.h"

extern "C" __attribute__((visibility("default"))) CefApp* OrvikRendererApp() { return new BenchRenderer(); }
