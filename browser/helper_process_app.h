// Application object of the embedded browser's sub-processes other than renderers.
#pragma once

#include "browser/client_app.h"

namespace client {

class HelperProcessApp : public ClientApp {
 public:
  HelperProcessApp() = default;
};

}  // namespace client
