// The renderer application as a library for the web engine's web process, which loads it and
// takes the application object (unreferenced, as from new) from OrvikRendererApp.
#include "renderer/client_app_renderer.h"

extern "C" __attribute__((visibility("default"))) CefApp* OrvikRendererApp() {
  return new client::ClientAppRenderer();
}
