/*
 * Checks a WinINet implementation against real sockets on the loopback interface: HTTP and TLS
 * requests, header queries, body reads, error codes and handle lifetimes. The fixture opens the
 * root handle, a test redirects a made-up host name to a local server's port, and Open then builds
 * the connection and the request on top. Redirects, call counts, recording and the test authority
 * are state outside the fixture, so they have to be put back between tests. StallingServer holds
 * back part of a body to show what happens while data is still on its way.
 */
#include <wininet.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificate_authority.h"
#include "win/testing/wininet_testing.h"

namespace {

using orvik::testing::LoopbackHttpServer;
using orvik::testing::TestCertificateAuthority;

// Owns the three handles of a request: root, connection, request. Each is opened from the one
// before it.
class WinInetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters outlive a test, so they are reset here; tests expect exact numbers from them.
    winstub::testing::ResetInternetCallCounts();
    winstub::testing::SetInternetRecording(true);
    root_ = InternetOpenW(L"Agent/1", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(root_, nullptr);
  }
  void TearDown() override {
    // Closed from the innermost outwards. Null handles are skipped, since a test may stop early or
    // close its request itself.
    for (HINTERNET h : {request_, connection_, root_}) {
      if (h) {
        EXPECT_TRUE(InternetCloseHandle(h));
      }
    }
    winstub::testing::ClearInternetRedirects();
    winstub::testing::SetInternetRecording(false);
    // Catches handles a test opened outside the three members and did not close.
    EXPECT_EQ(winstub::testing::OpenInternetHandleCount(), 0u);
  }
  // Meant for one call per test: a second would overwrite the handles of the first, and the count
  // of open handles in TearDown would then fail.
  void Open(const wchar_t* host, INTERNET_PORT port, const wchar_t* verb, const wchar_t* path,
            DWORD flags) {
    connection_ = InternetConnectW(root_, host, port, L"", L"", INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connection_, nullptr);
    request_ = HttpOpenRequestW(connection_, verb, path, nullptr, nullptr, nullptr, flags, 0);
    ASSERT_NE(request_, nullptr);
  }
  // Reads until a call succeeds with zero bytes, which is WinINet's end of the body. A failed read
  // ends the loop too, so callers compare the whole text.
  std::string ReadBody(DWORD chunk) {
    std::string body;
    std::string buffer(chunk, '\0');
    DWORD read = 0;
    while (InternetReadFile(request_, buffer.data(), chunk, &read) && read > 0) {
      body.append(buffer.data(), read);
    }
    return body;
  }
  HINTERNET root_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
};

TEST_F(WinInetTest, GetWithHeadersContentLengthAndChunkedReads) {
  TestCertificateAuthority authority;
  orvik::testing::TempDir dir;
  authority.WriteCertificate(dir / "ca.pem");
  // Makes the server's certificate acceptable to the client. It is set back at the end of the
  // test, because the next test expects an unknown authority to be refused.
  winstub::testing::SetInternetTestAuthority((dir / "ca.pem").string());
  LoopbackHttpServer server(authority, {"api.example"});
  server.Serve("/links/", LoopbackHttpServer::Response{200, "application/json", "0123456789", {}});
  // The case differs from the name opened below on purpose: redirects must match host names
  // regardless of case.
  winstub::testing::RedirectInternetHost(L"API.example", INTERNET_DEFAULT_HTTPS_PORT,
                                         server.port());
  Open(L"api.example", INTERNET_DEFAULT_HTTPS_PORT, L"GET", L"/links/?a=1",
       INTERNET_FLAG_SECURE | INTERNET_FLAG_PRAGMA_NOCACHE);
  // A length of -1 means the header text is zero-terminated and is measured by the call.
  ASSERT_TRUE(HttpSendRequestW(request_, L"X-One: 1\r\nX-Two: 2\r\n", static_cast<DWORD>(-1),
                               nullptr, 0));
  ASSERT_EQ(server.requests().size(), 1u);
  const LoopbackHttpServer::Request sent = server.requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/links/?a=1");
  EXPECT_EQ(sent.headers.at("host"), "api.example");
  EXPECT_EQ(sent.headers.at("user-agent"), "Agent/1");
  EXPECT_EQ(sent.headers.at("x-two"), "2");
  EXPECT_EQ(sent.headers.at("pragma"), "no-cache");

  DWORD length = 0;
  // Asking with no buffer fails but reports the bytes needed. The value is "10", so that is two
  // characters and the terminator.
  EXPECT_FALSE(HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH, nullptr, &length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, 3 * sizeof(wchar_t));
  wchar_t text[3];
  // `length` goes in as the buffer size from the failed call and comes out as the text's size
  // without the terminator, hence 3 and then 2 characters.
  ASSERT_TRUE(HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr));
  EXPECT_EQ(std::wstring(text), L"10");
  EXPECT_EQ(length, 2 * sizeof(wchar_t));
  // Ten bytes do not divide by 3, so this also covers a short last read.
  EXPECT_EQ(ReadBody(3), "0123456789");
  EXPECT_EQ(winstub::testing::GetInternetCallCounts().send_requests, 1);
  DWORD status = 0;
  // The last query left a text size in `length`. With the number flag the answer is a DWORD, so
  // the size must be set anew.
  length = sizeof(status);
  ASSERT_TRUE(HttpQueryInfoW(request_, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr));
  EXPECT_EQ(status, 200u);
  const auto records = winstub::testing::InternetRequests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].flags, static_cast<DWORD>(INTERNET_FLAG_SECURE | INTERNET_FLAG_PRAGMA_NOCACHE));
  EXPECT_EQ(records[0].path, "/links/?a=1");
  winstub::testing::SetInternetTestAuthority(std::nullopt);
}

TEST_F(WinInetTest, RedirectedSecureRequestsRefuseAnUntrustedCertificate) {
  // The certificate names the right host, but its authority was not registered with the client, so
  // only trust can fail here.
  TestCertificateAuthority other;
  LoopbackHttpServer untrusted(other, {"api.example"});
  winstub::testing::RedirectInternetHost(L"api.example", INTERNET_DEFAULT_HTTPS_PORT, untrusted.port());
  Open(L"api.example", INTERNET_DEFAULT_HTTPS_PORT, L"GET", L"/", INTERNET_FLAG_SECURE);
  EXPECT_FALSE(HttpSendRequestW(request_, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));
  // The handshake is refused before any request is sent, so the server has nothing to show.
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(WinInetTest, PostBodyAndErrorAnswersAreAnswers) {
  LoopbackHttpServer server;
  winstub::testing::RedirectInternetHost(L"svc", 8080, server.port());
  // The path has no leading slash; the server must still see "/track".
  Open(L"svc", 8080, L"POST", L"track", 0);
  char body[] = "data=1";
  // The call succeeds whenever an answer arrives, whatever its status. The length 6 leaves out the
  // terminator of "data=1".
  ASSERT_TRUE(HttpSendRequestW(request_, nullptr, 0, body, 6));  // the server answers 404
  EXPECT_EQ(server.requests().at(0).method, "POST");
  EXPECT_EQ(server.requests().at(0).path, "/track");
  EXPECT_EQ(server.requests().at(0).body, "data=1");
}

TEST_F(WinInetTest, FailuresSetTheLastError) {
  // A port where nothing listens.
  int closed_port;
  { LoopbackHttpServer gone; closed_port = gone.port(); }
  winstub::testing::RedirectInternetHost(L"down", 443, static_cast<WORD>(closed_port));
  Open(L"down", 443, L"GET", L"/", INTERNET_FLAG_SECURE);
  EXPECT_FALSE(HttpSendRequestW(request_, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  // Starts at 7 so that the zero below proves the failed read wrote the count.
  DWORD read = 7;
  char byte;
  EXPECT_FALSE(InternetReadFile(request_, &byte, 1, &read));
  EXPECT_EQ(read, 0u);
  DWORD length = 0;
  EXPECT_FALSE(HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH, nullptr, &length, nullptr));
  // Without an answer there are no headers, so the error differs from the missing-buffer case.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));

  EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The root is a valid handle of the wrong kind: a request needs a connection as its parent. That
  // gives a different error from a handle that does not exist.
  EXPECT_EQ(HttpOpenRequestW(root_, L"GET", L"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  EXPECT_EQ(InternetConnectW(root_, L"bad host/x", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0),
            nullptr);
  // No person is asked: the call returns as if the dialog had been cancelled, and only the counter
  // shows that it was made.
  EXPECT_EQ(InternetErrorDlg(nullptr, request_, ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, 7, nullptr),
            static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_EQ(winstub::testing::GetInternetCallCounts().error_dialogs, 1);
}

TEST_F(WinInetTest, SecureRequestsSpeakTls) {
  // A peer that answers a TLS greeting with plain text fails the handshake.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(addr);
  // The port in `addr` is zero, so the system picks a free one, and getsockname then writes it
  // back into `addr`.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
  std::thread peer([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    (void)!::write(fd, answer, sizeof(answer) - 1);
    ::close(fd);
  });
  // Connects straight to the loopback address with no redirect, so the secure path is also tested
  // without one.
  Open(L"127.0.0.1", ntohs(addr.sin_port), L"GET", L"/", INTERNET_FLAG_SECURE);
  EXPECT_FALSE(HttpSendRequestW(request_, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_SECURE_FAILURE));
  // The peer uses the listener, so it must finish before the socket is closed.
  peer.join();
  ::close(listener);
}

// A plain HTTP peer for one request: it sends the head and `first` body bytes, then holds the
// rest of the body until the test lets it go (or 20 s pass), then sends `rest` bytes of 'r'.
class StallingServer {
 public:
  // Binds and listens before the thread starts, so port() is valid on return and an early client
  // waits in the backlog.
  StallingServer(std::string first, std::size_t rest) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    // Started in the constructor's body, when the mutex, the condition and the flag already exist,
    // although they are declared after the thread.
    thread_ = std::thread([this, first = std::move(first), rest] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // One receive is enough, as the request's content does not matter; the answer is the same
      // for any of them.
      char buffer[4096];
      (void)!::recv(fd, buffer, sizeof(buffer), 0);
      // Promises the whole length at once, so the client knows that more is to come while the rest
      // is held back.
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size() + rest) + "\r\nConnection: close\r\n\r\n";
      Send(fd, head + first);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate makes a Release that comes before the wait count as well. After a timeout
        // the flag is set here, so a test that expects released() to be false notices that the
        // rest went out by itself.
        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
        released_ = true;
      }
      // Sent in pieces of 1 MiB, the last one shorter. A rest of 80 MiB takes 80 rounds, a rest of
      // 1000 bytes takes one.
      const std::string chunk(1 << 20, 'r');
      for (std::size_t sent = 0; sent < rest;) {
        const std::size_t n = std::min(chunk.size(), rest - sent);
        // Fails when the client has closed its end, as in the test that closes a waiting request;
        // the thread then just finishes.
        if (!Send(fd, chunk.substr(0, n))) break;
        sent += n;
      }
      ::close(fd);
    });
  }
  ~StallingServer() {
    // Must come before the join, or a thread still holding the body would keep the destructor
    // waiting for up to 20 s.
    Release();
    thread_.join();
    ::close(listener_);
  }
  WORD port() const { return port_; }
  // May be called more than once; the destructor calls it again after a test has.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // True once the rest of the body may go out.
  bool released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }

 private:
  // A socket may take only part of the data, so this goes on from where the last call stopped.
  // MSG_NOSIGNAL turns a closed peer into a false result instead of a signal that would end the
  // process.
  static bool Send(int fd, const std::string& data) {
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  int listener_ = -1;
  WORD port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;  // also once the rest went out by itself
};

// The send returns with the head, reads take the body as it comes, and a body of any size
// streams through.
TEST_F(WinInetTest, BodyIsReadAsItArrivesWhateverItsSize) {
  const std::size_t rest = std::size_t{80} << 20;
  StallingServer server(std::string(4096, 'f'), rest);
  winstub::testing::RedirectInternetHost(L"files", 80, server.port());
  Open(L"files", 80, L"GET", L"/big", 0);
  ASSERT_TRUE(HttpSendRequestW(request_, nullptr, 0, nullptr, 0));
  // Still held, so the send came back without waiting for the full body.
  EXPECT_FALSE(server.released());
  wchar_t text[32];
  DWORD length = sizeof(text);
  ASSERT_TRUE(HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr));
  EXPECT_EQ(std::wstring(text), std::to_wstring(4096 + rest));
  // Less than the 4096 bytes sent first, so this read can be filled while the rest is held.
  std::string buffer(1025, '\0');
  DWORD read = 0;
  ASSERT_TRUE(InternetReadFile(request_, buffer.data(), 1025, &read));
  EXPECT_EQ(read, 1025u);
  EXPECT_EQ(buffer, std::string(1025, 'f'));
  EXPECT_FALSE(server.released());

  server.Release();
  // Counts the 1025 bytes already read, so the sum can be compared with the whole length, 4096 +
  // 83886080.
  std::size_t total = read;
  buffer.assign(64 * 1024, '\0');
  while (InternetReadFile(request_, buffer.data(), static_cast<DWORD>(buffer.size()), &read) && read > 0) total += read;
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(total, 4096 + rest);
}

// Closing the request's handle ends a read that waits on the network, on another thread.
TEST_F(WinInetTest, ClosingTheRequestEndsAWaitingRead) {
  StallingServer server("partial", 1000);
  winstub::testing::RedirectInternetHost(L"files", 80, server.port());
  Open(L"files", 80, L"GET", L"/slow", 0);
  ASSERT_TRUE(HttpSendRequestW(request_, nullptr, 0, nullptr, 0));
  // The handle is copied because the test clears request_ while the read is running. GetLastError
  // belongs to the calling thread, so it is fetched there, right after the read.
  auto reading = std::async(std::launch::async, [request = request_] {
    std::string buffer(4096, '\0');
    DWORD read = 0;
    const BOOL ok = InternetReadFile(request, buffer.data(), 4096, &read);
    return std::make_pair(ok, GetLastError());
  });
  // The read waits for a full buffer that the stalled server does not send.
  EXPECT_NE(reading.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);
  EXPECT_TRUE(InternetCloseHandle(request_));
  // Keeps TearDown from closing the handle a second time, which would fail its check.
  request_ = nullptr;
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Ten seconds is under the server's own limit of 20, so a flag still false shows that the close
  // ended the read, not arriving data.
  EXPECT_FALSE(server.released());
  const auto [ok, error] = reading.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
}

// Requests are remembered only while a test records them.
TEST_F(WinInetTest, RequestsAreKeptOnlyWhileRecording) {
  LoopbackHttpServer server;
  server.Serve("/a", LoopbackHttpServer::Response{200, "text/plain", "x", {}});
  winstub::testing::RedirectInternetHost(L"svc", 8080, server.port());
  winstub::testing::SetInternetRecording(false);
  Open(L"svc", 8080, L"GET", L"/a", 0);
  ASSERT_TRUE(HttpSendRequestW(request_, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(winstub::testing::InternetRequests().empty());
  winstub::testing::SetInternetRecording(true);
  // The same request handle is sent again. Only this second send is recorded, so one entry is
  // expected, and the body read below is that of the new answer.
  ASSERT_TRUE(HttpSendRequestW(request_, nullptr, 0, nullptr, 0));
  EXPECT_EQ(winstub::testing::InternetRequests().size(), 1u);
  EXPECT_EQ(ReadBody(16), "x");
}

}  // namespace
