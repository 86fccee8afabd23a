// Handler factory of the web-application archive scheme (pages of the "orvik-client" host).
#pragma once

namespace client {

// Registers the factory with the embedded browser. The archive server is not built yet: the
// call registers nothing, so requests for the host reach the network stack as usual.
void RegisterClientSchemeHandler();

}  // namespace client
