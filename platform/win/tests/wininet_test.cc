#include <wininet.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificate_authority.h"
#include "win/testing/wininet_testing.h"

namespace {

using orvik::testing::LoopbackHttpServer;
using orvik::testing::TestCertificateAuthority;

class WinInetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winstub::testing::ResetInternetCallCounts();
    root_ = InternetOpenW(L"Agent/1", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(root_, nullptr);
  }
  void TearDown() override {
    for (HINTERNET h : {request_, connection_, root_}) {
      if (h) {
        EXPECT_TRUE(InternetCloseHandle(h));
      }
    }
    winstub::testing::ClearInternetRedirects();
    EXPECT_EQ(winstub::testing::OpenInternetHandleCount(), 0u);
  }
  void Open(const wchar_t* host, INTERNET_PORT port, const wchar_t* verb, const wchar_t* path,
            DWORD flags) {
    connection_ = InternetConnectW(root_, host, port, L"", L"", INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connection_, nullptr);
    request_ = HttpOpenRequestW(connection_, verb, path, nullptr, nullptr, nullptr, flags, 0);
    ASSERT_NE(request_, nullptr);
  }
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
  winstub::testing::SetInternetTestAuthority((dir / "ca.pem").string());
  LoopbackHttpServer server(authority, {"api.example"});
  server.Serve("/links/", LoopbackHttpServer::Response{200, "application/json", "0123456789", {}});
  winstub::testing::RedirectInternetHost(L"API.example", INTERNET_DEFAULT_HTTPS_PORT,
                                         server.port());
  Open(L"api.example", INTERNET_DEFAULT_HTTPS_PORT, L"GET", L"/links/?a=1",
       INTERNET_FLAG_SECURE | INTERNET_FLAG_PRAGMA_NOCACHE);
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
  EXPECT_FALSE(HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH, nullptr, &length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, 3 * sizeof(wchar_t));
  wchar_t text[3];
  ASSERT_TRUE(HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr));
  EXPECT_EQ(std::wstring(text), L"10");
  EXPECT_EQ(length, 2 * sizeof(wchar_t));
  EXPECT_EQ(ReadBody(3), "0123456789");
  EXPECT_EQ(winstub::testing::GetInternetCallCounts().send_requests, 1);
  DWORD status = 0;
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
  TestCertificateAuthority other;
  LoopbackHttpServer untrusted(other, {"api.example"});
  winstub::testing::RedirectInternetHost(L"api.example", INTERNET_DEFAULT_HTTPS_PORT, untrusted.port());
  Open(L"api.example", INTERNET_DEFAULT_HTTPS_PORT, L"GET", L"/", INTERNET_FLAG_SECURE);
  EXPECT_FALSE(HttpSendRequestW(request_, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(WinInetTest, PostBodyAndErrorAnswersAreAnswers) {
  LoopbackHttpServer server;
  winstub::testing::RedirectInternetHost(L"svc", 8080, server.port());
  Open(L"svc", 8080, L"POST", L"track", 0);
  char body[] = "data=1";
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
  DWORD read = 7;
  char byte;
  EXPECT_FALSE(InternetReadFile(request_, &byte, 1, &read));
  EXPECT_EQ(read, 0u);
  DWORD length = 0;
  EXPECT_FALSE(HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH, nullptr, &length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));

  EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(HttpOpenRequestW(root_, L"GET", L"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  EXPECT_EQ(InternetConnectW(root_, L"bad host/x", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0),
            nullptr);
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
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
  std::thread peer([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    (void)!::write(fd, answer, sizeof(answer) - 1);
    ::close(fd);
  });
  Open(L"127.0.0.1", ntohs(addr.sin_port), L"GET", L"/", INTERNET_FLAG_SECURE);
  EXPECT_FALSE(HttpSendRequestW(request_, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_SECURE_FAILURE));
  peer.join();
  ::close(listener);
}

}  // namespace
