#include "browser/client_request_handler_factory.h"

namespace client {

void RegisterClientSchemeHandler() {}

}  // namespace client
