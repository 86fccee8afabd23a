// Who is at the other end of the service's connections, from the system's TCP connection table.
#pragma once

#include <iphlpapi.h>

#include <cstdint>
#include <vector>

namespace orvikCamera::implementation {

// The system's IPv4 TCP connections with their owning processes (empty when they cannot be read).
std::vector<MIB_TCPROW_OWNER_PID> TcpConnections();
// The process that holds the other end of the connected TCP socket `descriptor` (a loopback
// connection to this service) among `connections`; 0 when it cannot be told.
unsigned long ConnectionOwner(int descriptor, const std::vector<MIB_TCPROW_OWNER_PID>& connections);
// Whether process `camera` holds an established connection to a socket that process `application`
// accepted on `port`: the camera's end of the application's frame channel.
bool IsConnectedToApplication(unsigned long camera, unsigned long application, std::uint16_t port,
                              const std::vector<MIB_TCPROW_OWNER_PID>& connections);

}  // namespace orvikCamera::implementation
