#include "browser/client_media_request_handler_factory.h"

namespace client {

void RegisterMediaSchemeHandler() {}

}  // namespace client
