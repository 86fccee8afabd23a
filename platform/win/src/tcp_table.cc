// The TCP connection table: /proc/net/tcp gives the connections and their socket inodes, the
// descriptors under /proc/<pid>/fd the processes that hold them.

#include <iphlpapi.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "win/error.h"

namespace {

struct Connection {
  MIB_TCPROW_OWNER_PID row;
  unsigned long inode;
};

DWORD StateOf(unsigned linuxState) {
  switch (linuxState) {
    case 1: return MIB_TCP_STATE_ESTAB;
    case 2: return MIB_TCP_STATE_SYN_SENT;
    case 3: return MIB_TCP_STATE_SYN_RCVD;
    case 4: return MIB_TCP_STATE_FIN_WAIT1;
    case 5: return MIB_TCP_STATE_FIN_WAIT2;
    case 6: return MIB_TCP_STATE_TIME_WAIT;
    case 7: return MIB_TCP_STATE_CLOSED;
    case 8: return MIB_TCP_STATE_CLOSE_WAIT;
    case 9: return MIB_TCP_STATE_LAST_ACK;
    case 10: return MIB_TCP_STATE_LISTEN;
    case 11: return MIB_TCP_STATE_CLOSING;
    default: return MIB_TCP_STATE_DELETE_TCB;
  }
}

DWORD NetworkPort(unsigned port) {
  return static_cast<DWORD>(((port & 0xFF) << 8) | ((port >> 8) & 0xFF));
}

std::vector<Connection> ReadConnections() {
  std::vector<Connection> out;
  FILE* file = std::fopen("/proc/net/tcp", "re");
  if (!file) return out;
  // Each read of the file walks the connection hash from its start: few large reads.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  char line[512];
  if (!std::fgets(line, sizeof(line), file)) {  // the heading
    std::fclose(file);
    return out;
  }
  while (std::fgets(line, sizeof(line), file)) {
    unsigned localAddr = 0, localPort = 0, remoteAddr = 0, remotePort = 0, state = 0, uid = 0;
    unsigned long inode = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*u: %8x:%4x %8x:%4x %2x %*x:%*x %*x:%*x %*x %u %*u %lu", &localAddr, &localPort,
                    &remoteAddr, &remotePort, &state, &uid, &inode) != 7)
      continue;
    Connection c{};
    // The file prints each address as the 32-bit word it is in memory: network order already.
    c.row.dwState = StateOf(state);
    c.row.dwLocalAddr = localAddr;
    c.row.dwLocalPort = NetworkPort(localPort);
    c.row.dwRemoteAddr = remoteAddr;
    c.row.dwRemotePort = NetworkPort(remotePort);
    c.inode = inode;
    out.push_back(c);
  }
  std::fclose(file);
  return out;
}

// Socket inode to a process holding it, over the processes this one may read.
std::unordered_map<unsigned long, DWORD> SocketOwners(const std::vector<Connection>& connections) {
  std::unordered_map<unsigned long, DWORD> owners;
  for (const Connection& c : connections)
    if (c.inode != 0) owners.emplace(c.inode, 0);
  if (owners.empty()) return owners;
  std::vector<unsigned long> pids;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
      if (pid != 0 && *end == '\0') pids.push_back(pid);
    }
    closedir(proc);
  }
  // Newer processes first (they hold most connections), until every socket has its owner; a
  // socket that several processes share goes to the newest of them.
  std::sort(pids.begin(), pids.end(), std::greater<>());
  std::size_t unresolved = owners.size();
  for (const unsigned long pid : pids) {
    if (unresolved == 0) break;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char target[64];
      const std::string link = fdDir + "/" + fd->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) != 1) continue;
      auto it = owners.find(inode);
      if (it == owners.end() || it->second != 0) continue;
      it->second = static_cast<DWORD>(pid);
      --unresolved;
    }
    closedir(fds);
  }
  return owners;
}

}  // namespace

DWORD GetExtendedTcpTable(PVOID pTcpTable, PDWORD pdwSize, BOOL bOrder, ULONG ulAf, TCP_TABLE_CLASS TableClass,
                          ULONG) {
  if (!pdwSize) return ERROR_INVALID_PARAMETER;
  if (ulAf != AF_INET) return ERROR_NOT_SUPPORTED;
  if (TableClass != TCP_TABLE_OWNER_PID_ALL && TableClass != TCP_TABLE_OWNER_PID_CONNECTIONS &&
      TableClass != TCP_TABLE_OWNER_PID_LISTENER)
    return ERROR_NOT_SUPPORTED;
  std::vector<Connection> connections = ReadConnections();
  std::vector<Connection> kept;
  for (const Connection& c : connections) {
    const bool listening = c.row.dwState == MIB_TCP_STATE_LISTEN;
    if ((TableClass == TCP_TABLE_OWNER_PID_LISTENER && !listening) ||
        (TableClass == TCP_TABLE_OWNER_PID_CONNECTIONS && listening))
      continue;
    kept.push_back(c);
  }
  const std::size_t needed =
      offsetof(MIB_TCPTABLE_OWNER_PID, table) + kept.size() * sizeof(MIB_TCPROW_OWNER_PID);
  if (!pTcpTable || *pdwSize < needed) {
    // Room for a few more: connections come and go between two calls.
    *pdwSize = static_cast<DWORD>(needed + 16 * sizeof(MIB_TCPROW_OWNER_PID));
    return ERROR_INSUFFICIENT_BUFFER;
  }
  const auto owners = SocketOwners(kept);
  if (bOrder) {
    std::sort(kept.begin(), kept.end(), [](const Connection& a, const Connection& b) {
      auto key = [](const MIB_TCPROW_OWNER_PID& r) {
        return std::make_tuple(__builtin_bswap32(r.dwLocalAddr), __builtin_bswap16(static_cast<std::uint16_t>(r.dwLocalPort)),
                               __builtin_bswap32(r.dwRemoteAddr), __builtin_bswap16(static_cast<std::uint16_t>(r.dwRemotePort)));
      };
      return key(a.row) < key(b.row);
    });
  }
  auto* table = static_cast<MIB_TCPTABLE_OWNER_PID*>(pTcpTable);
  table->dwNumEntries = static_cast<DWORD>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    MIB_TCPROW_OWNER_PID row = kept[i].row;
    auto it = owners.find(kept[i].inode);
    row.dwOwningPid = it == owners.end() ? 0 : it->second;
    table->table[i] = row;
  }
  return NO_ERROR;
}
