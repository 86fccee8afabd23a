// The engine's network service seen from a client of its own: libcurl through the proxy, and raw
// sockets where the bytes on the connection matter.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "testing/eventually.h"
#include "webkit_proxy.h"
#include "webkit_tls.h"

using namespace cef_page::webkit;

namespace {

// Requests the handler saw; answers "<method> <url>" with a header, or what `answer` gives.
struct Recorder {
  std::mutex mutex;
  std::vector<ProxyRequest> requests;
  std::function<ProxyResponse(const ProxyRequest&)> answer;
  ProxyResponse operator()(const ProxyRequest& r) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(r);
    }
    if (answer) return answer(r);
    ProxyResponse response;
    response.status = 201;
    response.headers = {{"Content-Type", "text/plain"}, {"X-Seen", "yes"}, {"Content-Length", "999"}};
    response.body = r.method + " " + r.url + " " + r.body;
    return response;
  }
  std::vector<ProxyRequest> Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }
};

struct CurlResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  long connects = 0;  // new connections the request opened
  std::string headers;
  std::string body;
};

size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request through the proxy; `easy` kept between calls reuses its connection.
CurlResult Get(CURL* easy, const NetworkProxy& proxy, const std::string& url, const std::string& credentials,
               const std::string& post = "", const std::string& ca_pem = "") {
  CurlResult r;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.url().c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, credentials.empty() ? nullptr : credentials.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Append);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  if (!post.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (!ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  r.code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &r.connects);
  return r;
}

struct Easy {
  CURL* easy = curl_easy_init();
  ~Easy() { curl_easy_cleanup(easy); }
};

// A plain connection to the proxy, for exact bytes.
class Socket {
 public:
  explicit Socket(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Socket() { ::close(fd_); }
  bool connected() const { return connected_; }
  void Send(const std::string& data) { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), (ssize_t)data.size()); }
  // The head of the next response and as much of its body as `Content-Length` says.
  std::string Response() {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Read()) return "";
    std::string head = buffer_.substr(0, end + 4);
    size_t length = 0;
    size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (buffer_.size() < end + 4 + length)
      if (!Read()) return "";
    std::string out = buffer_.substr(0, end + 4 + length);
    buffer_.erase(0, out.size());
    return out;
  }
  // True when the proxy closed the connection without another byte.
  bool Closed() { return buffer_.empty() && !Read(); }
  // What came until the peer closed.
  std::string UntilClosed() {
    while (Read()) {
    }
    std::string out;
    out.swap(buffer_);
    return out;
  }

 private:
  bool Read() {
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

const char kCredentials[] = "engine:s3cret";
const char kAuthorization[] = "Proxy-Authorization: Basic ZW5naW5lOnMzY3JldA==\r\n";  // engine:s3cret

class NetworkProxyTest : public ::testing::Test {
 protected:
  void Start(NetworkProxy::Tunnel tunnel = nullptr) {
    proxy_ = std::make_unique<NetworkProxy>([this](const ProxyRequest& r) { return recorder_(r); }, std::move(tunnel));
    proxy_->RequireCredentials("engine", "s3cret");
    ASSERT_TRUE(proxy_->Start());
    ASSERT_NE(proxy_->port(), 0);
  }
  Recorder recorder_;
  std::unique_ptr<NetworkProxy> proxy_;
};

TEST_F(NetworkProxyTest, EveryRequestNeedsTheCredentialsAndTheChallengeKeepsTheConnection) {
  Start();
  struct Case {
    const char* credentials;
    long status;
  } cases[] = {{"", 407}, {"engine:wrong", 407}, {"other:s3cret", 407}, {"engine:s3cret2", 407}, {kCredentials, 201}};
  for (const Case& c : cases) {
    Easy easy;
    CurlResult r = Get(easy.easy, *proxy_, "http://site.test/page?q=1", c.credentials);
    EXPECT_EQ(r.code, CURLE_OK) << c.credentials;
    EXPECT_EQ(r.status, c.status) << c.credentials;
    if (c.status == 407) EXPECT_NE(r.headers.find("Proxy-Authenticate: Basic realm="), std::string::npos);
  }
  ASSERT_EQ(recorder_.Seen().size(), 1u);

  // A plain request that names a secure address is no request from inside a tunnel.
  {
    Socket spoof(proxy_->port());
    ASSERT_TRUE(spoof.connected());
    spoof.Send("GET https://site.test/inside HTTP/1.1\r\nHost: site.test\r\n\r\n");
    std::string refused = spoof.Response();
    EXPECT_TRUE(refused.rfind("HTTP/1.1 407 ", 0) == 0 || refused.rfind("HTTP/1.1 400 ", 0) == 0) << refused;
  }
  ASSERT_EQ(recorder_.Seen().size(), 1u);
  // The answer with credentials comes on the connection the challenge kept.
  Socket socket(proxy_->port());
  socket.Send("GET http://site.test/before HTTP/1.1\r\nHost: site.test\r\n\r\n");
  std::string challenge = socket.Response();
  EXPECT_EQ(challenge.rfind("HTTP/1.1 407 ", 0), 0u) << challenge;
  socket.Send(std::string("GET http://site.test/after HTTP/1.1\r\nHost: site.test\r\n") + kAuthorization + "\r\n");
  std::string answer = socket.Response();
  EXPECT_EQ(answer.rfind("HTTP/1.1 201 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("GET http://site.test/after"), std::string::npos) << answer;
  ASSERT_EQ(recorder_.Seen().size(), 2u);
  EXPECT_EQ(proxy_->request_count(), 2u);
}

TEST_F(NetworkProxyTest, TheHandlerGetsTheRequestAndItsAnswerGoesBackOnAKeptConnection) {
  Start();
  Easy easy;
  CurlResult first = Get(easy.easy, *proxy_, "http://site.test:8080/a/b?x=%20y", kCredentials, "posted body");
  CurlResult second = Get(easy.easy, *proxy_, "http://site.test:8080/c", kCredentials);
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, "POST http://site.test:8080/a/b?x=%20y posted body");
  // The service's own framing: its length, not the handler's.
  EXPECT_NE(first.headers.find("Content-Length: " + std::to_string(first.body.size()) + "\r\n"), std::string::npos)
      << first.headers;
  EXPECT_NE(first.headers.find("X-Seen: yes"), std::string::npos);
  EXPECT_EQ(second.body, "GET http://site.test:8080/c ");
  EXPECT_EQ(second.connects, 0);  // kept alive
  auto seen = recorder_.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].Header("Proxy-Authorization"), "Basic ZW5naW5lOnMzY3JldA==");

  // A chunked body arrives whole; HEAD gets no body; a dropped answer is no answer (nothing an HTTP
  // client could take for one, nor a silent close it would send the request again on) and closes
  // the connection.
  Socket socket(proxy_->port());
  socket.Send(std::string("PUT http://site.test/up HTTP/1.1\r\nHost: site.test\r\nTransfer-Encoding: chunked\r\n") +
              kAuthorization + "\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  std::string put = socket.Response();
  EXPECT_NE(put.find("PUT http://site.test/up hello world"), std::string::npos) << put;
  socket.Send(std::string("HEAD http://site.test/h HTTP/1.1\r\nHost: site.test\r\n") + kAuthorization + "\r\n");
  std::string head = socket.Response();
  EXPECT_EQ(head.rfind("HTTP/1.1 201 ", 0), 0u) << head;
  recorder_.answer = [](const ProxyRequest&) {
    ProxyResponse r;
    r.drop = true;
    return r;
  };
  socket.Send(std::string("GET http://site.test/drop HTTP/1.1\r\nHost: site.test\r\n") + kAuthorization + "\r\n");
  const std::string dropped = socket.UntilClosed();
  EXPECT_FALSE(dropped.empty());
  EXPECT_EQ(dropped.find("HTTP/"), std::string::npos) << dropped;
}

TEST_F(NetworkProxyTest, AHandlerThatWaitsHoldsUpNoOtherRequest) {
  Start();
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  recorder_.answer = [&](const ProxyRequest& r) {
    ProxyResponse response;
    response.body = r.url;
    std::unique_lock<std::mutex> lock(mutex);
    if (r.url.find("/slow") != std::string::npos) {
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    } else {
      released = true;
      cv.notify_all();
    }
    return response;
  };
  CurlResult slow;
  std::thread waiting([&] {
    Easy easy;
    slow = Get(easy.easy, *proxy_, "http://site.test/slow", kCredentials);
  });
  ASSERT_TRUE(orvik::testing::Eventually([&] { return !recorder_.Seen().empty(); }));
  Easy easy;
  CurlResult fast = Get(easy.easy, *proxy_, "http://site.test/fast", kCredentials);
  waiting.join();
  EXPECT_EQ(fast.body, "http://site.test/fast");
  EXPECT_EQ(slow.body, "http://site.test/slow");
  EXPECT_TRUE(released);
}

TEST_F(NetworkProxyTest, TunnelsEndHereWithTheAuthoritysCertificate) {
  LocalAuthority authority;
  ASSERT_TRUE(authority.valid());
  std::string trusted;
  Start([&](const std::string& host) { return host == "refused.test" ? std::string() : authority.ServerCredentials(host, &trusted); });
  Easy easy;
  CurlResult first = Get(easy.easy, *proxy_, "https://secure.test:8443/in?x=1", kCredentials);
  // The client trusts the run's authority only.
  EXPECT_EQ(first.code, CURLE_PEER_FAILED_VERIFICATION);
  ASSERT_FALSE(trusted.empty());
  Easy easy2;
  CurlResult inside = Get(easy2.easy, *proxy_, "https://secure.test:8443/in?x=1", kCredentials, "", trusted);
  CurlResult again = Get(easy2.easy, *proxy_, "https://secure.test:8443/again", kCredentials, "", trusted);
  ASSERT_EQ(inside.code, CURLE_OK) << curl_easy_strerror(inside.code);
  EXPECT_EQ(inside.body, "GET https://secure.test:8443/in?x=1 ");
  EXPECT_EQ(again.body, "GET https://secure.test:8443/again ");
  EXPECT_EQ(again.connects, 0);
  Easy easy3;
  EXPECT_EQ(Get(easy3.easy, *proxy_, "https://secure.test/", kCredentials, "", trusted).body, "GET https://secure.test/ ");

  // A CONNECT needs the credentials; a refused host gets no tunnel.
  Socket socket(proxy_->port());
  socket.Send("CONNECT secure.test:443 HTTP/1.1\r\nHost: secure.test:443\r\n\r\n");
  EXPECT_EQ(socket.Response().rfind("HTTP/1.1 407 ", 0), 0u);
  socket.Send(std::string("CONNECT refused.test:443 HTTP/1.1\r\nHost: refused.test:443\r\n") + kAuthorization + "\r\n");
  EXPECT_EQ(socket.Response().rfind("HTTP/1.1 501 ", 0), 0u);
  for (auto& r : recorder_.Seen()) EXPECT_NE(r.method, "CONNECT");
}

TEST_F(NetworkProxyTest, ABodyOverTheBoundNeverReachesTheHandler) {
  Start();
  const size_t size = (64u << 20) + 1;
  Socket socket(proxy_->port());
  socket.Send(std::string("POST http://site.test/big HTTP/1.1\r\nHost: site.test\r\n") + kAuthorization +
              "Content-Length: " + std::to_string(size) + "\r\n\r\n");
  socket.Send(std::string(size, 'a'));
  std::string answer = socket.Response();
  EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
  EXPECT_TRUE(recorder_.Seen().empty());
}

}  // namespace
