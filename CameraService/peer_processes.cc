#include "peer_processes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

namespace orvikCamera::implementation {

std::vector<MIB_TCPROW_OWNER_PID> TcpConnections() {
  // Room for a busy machine's table at the first call: each call reads the table afresh.
  DWORD size = sizeof(MIB_TCPTABLE_OWNER_PID) + 1024 * sizeof(MIB_TCPROW_OWNER_PID);
  std::vector<unsigned char> buffer(size, 0);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD result = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR) {
      const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
      return {table->table, table->table + table->dwNumEntries};
    }
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.assign(size, 0);
  }
  return {};
}

namespace {

bool Endpoint(int descriptor, bool peer, DWORD* address, DWORD* port) {
  sockaddr_in in{};
  socklen_t length = sizeof(in);
  auto* raw = reinterpret_cast<sockaddr*>(&in);
  if ((peer ? getpeername(descriptor, raw, &length) : getsockname(descriptor, raw, &length)) != 0 ||
      in.sin_family != AF_INET)
    return false;
  *address = in.sin_addr.s_addr;
  *port = in.sin_port;
  return true;
}

}  // namespace

unsigned long ConnectionOwner(int descriptor, const std::vector<MIB_TCPROW_OWNER_PID>& connections) {
  if (descriptor < 0) return 0;
  DWORD localAddress = 0, localPort = 0, peerAddress = 0, peerPort = 0;
  if (!Endpoint(descriptor, false, &localAddress, &localPort) || !Endpoint(descriptor, true, &peerAddress, &peerPort))
    return 0;
  // Only a peer on this machine has a row of its own.
  if ((ntohl(peerAddress) >> 24) != 127) return 0;
  for (const MIB_TCPROW_OWNER_PID& row : connections) {
    if (row.dwState == MIB_TCP_STATE_ESTAB && row.dwLocalAddr == peerAddress && row.dwLocalPort == peerPort &&
        row.dwRemoteAddr == localAddress && row.dwRemotePort == localPort)
      return row.dwOwningPid;
  }
  return 0;
}

bool IsConnectedToApplication(unsigned long camera, unsigned long application, std::uint16_t port,
                              const std::vector<MIB_TCPROW_OWNER_PID>& rows) {
  if (camera == 0 || application == 0) return false;
  const DWORD networkPort = htons(port);
  for (const MIB_TCPROW_OWNER_PID& out : rows) {
    if (out.dwState != MIB_TCP_STATE_ESTAB || out.dwOwningPid != camera || out.dwRemotePort != networkPort) continue;
    for (const MIB_TCPROW_OWNER_PID& in : rows) {
      if (in.dwState == MIB_TCP_STATE_ESTAB && in.dwOwningPid == application && in.dwLocalPort == networkPort &&
          in.dwLocalAddr == out.dwRemoteAddr && in.dwRemoteAddr == out.dwLocalAddr &&
          in.dwRemotePort == out.dwLocalPort)
        return true;
    }
  }
  return false;
}

}  // namespace orvikCamera::implementation
