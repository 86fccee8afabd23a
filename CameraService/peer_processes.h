// Who is at the other end of the service's connections, from the system's TCP connection table.
#pragma once

#include <cstdint>

namespace orvikCamera::implementation {

// The process that holds the other end of the connected TCP socket `descriptor` (a loopback
// connection to this service); 0 when it cannot be told.
unsigned long ConnectionOwner(int descriptor);
// Whether process `camera` holds an established connection to a socket that process `application`
// listens with on `port`: the camera's end of the application's frame channel.
bool IsConnectedToApplication(unsigned long camera, unsigned long application, std::uint16_t port);

}  // namespace orvikCamera::implementation
