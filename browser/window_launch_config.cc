/*
 * Fills url from the main context when one exists; otherwise url stays empty.
 */
#include "browser/window_launch_config.h"

#include "browser/main_context.h"

namespace client {

WindowLaunchConfig::WindowLaunchConfig() {
  if (MainContext* context = MainContext::Get()) url = context->GetMainUrl();
}

}  // namespace client
