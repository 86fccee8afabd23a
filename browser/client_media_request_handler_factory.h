// Handler factory of the screen-share preview scheme (the "orvik-client-media" host).
#pragma once

namespace client {

// Registers the factory with the embedded browser. The preview server is not built yet: the
// call registers nothing.
void RegisterMediaSchemeHandler();

}  // namespace client
