// What the Stream Deck plug-in sends over TCP, read by a connection's line reader: the bytes go
// out over loopback in pieces of a size the input chooses, optionally after a handshake answer
// that authorizes the connection, and with the first line optionally grown past what one read
// takes. Every complete line must reach the connection once, whole and in order.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/sd_connection.h"
#include "browser/tests/services_test_support.h"

namespace {

constexpr char kHandshake[] = "{\"handshake\":{\"apiVersion\":\"1\",\"pluginVersion\":\"2.0\"}}\n";
constexpr std::size_t kOversized = 256 * 1024;

// Records every line the reader hands over before handling it as the connection does.
class RecordingConnection : public orvik::sdConnection {
 public:
  using sdConnection::sdConnection;
  void OnMessage(const std::string& line) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    }
    sdConnection::OnMessage(line);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// One listener on 127.0.0.1 for the whole run.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0) std::abort();
    socklen_t size = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.sin_port);
  }
  int fd = -1;
  std::uint16_t port = 0;
};

// Reads the connection's handshake line, so that nothing the connection writes is left unread.
void ReadLine(int fd) {
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0 || ::recv(fd, &c, 1, 0) != 1) std::abort();
    if (c == '\n') return;
  }
}

void SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;  // the reader gave up on the connection
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener listener;
  static orvik::testing::FakeMainContext context;
  static asio::io_context io;
  if (size < 1) return 0;
  const bool authorize = data[0] & 1;
  const bool oversized = data[0] & 2;
  const std::size_t piece = 1 + (data[0] >> 2) * 16;
  // The handshake and the padding go out whole, the input's bytes in pieces.
  std::string head = authorize ? kHandshake : "";
  if (oversized) head.append(kOversized, ' ');
  const std::string payload = head + std::string(reinterpret_cast<const char*>(data + 1), size - 1);

  CefRefPtr<orvik::testing::RecordingBrowser> browser(new orvik::testing::RecordingBrowser());
  context.active_browser = browser;
  orvik::StreamDeckBridgeHooks::OnBridgeInitialized(browser);
  RecordingConnection connection(io, &context);
  connection.Open("127.0.0.1", std::to_string(listener.port));
  if (!connection.IsConnected()) {
    // The machine refused the loopback connection itself (a connect error, e.g. out of ports):
    // nothing of the reader ran, so the input tells nothing. Anything else is a finding.
    const std::error_code error = connection.GetErrorCode();
    orvik::StreamDeckBridgeHooks::ResetForTesting();
    context.active_browser = nullptr;
    if (!error) std::abort();
    std::fprintf(stderr, "sd_line: loopback connect failed (%s); input skipped\n", error.message().c_str());
    return 0;
  }
  const int peer = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) std::abort();
  int one = 1;
  ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  ReadLine(peer);
  // Scripts and property lines that authorization sends are taken up by the recording browser;
  // lines the connection writes to the plug-in are drained so that no write blocks.
  std::thread drain([peer] {
    char chunk[4096];
    while (::recv(peer, chunk, sizeof(chunk), 0) > 0) {
    }
  });
  SendAll(peer, head.data(), head.size());
  for (std::size_t at = head.size(); at < payload.size(); at += piece)
    SendAll(peer, payload.data() + at, std::min(piece, payload.size() - at));
  ::shutdown(peer, SHUT_WR);
  const bool ended = orvik::testing::Eventually([&] { return !connection.IsConnected(); }, std::chrono::seconds(20));
  if (!ended) std::abort();
  connection.Close();
  ::shutdown(peer, SHUT_RDWR);
  drain.join();
  ::close(peer);
  orvik::StreamDeckBridgeHooks::ResetForTesting();
  context.active_browser = nullptr;

  // The lines the reader handed over are exactly the complete lines sent.
  std::vector<std::string> expected;
  for (std::size_t start = 0, nl; (nl = payload.find('\n', start)) != std::string::npos; start = nl + 1)
    expected.push_back(payload.substr(start, nl - start));
  if (connection.lines != expected) std::abort();
  return 0;
}
