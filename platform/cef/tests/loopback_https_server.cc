/*
 * Serves one fixed HTML body over TLS on the loopback address, under a key and certificate made in
 * memory at construction. The constructor builds the TLS context first and starts the listener
 * last; the listener then passes each accepted socket to the connection handler. Handlers share
 * the context and the body, so both must exist for as long as the listener does.
 */
#include "loopback_https_server.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace orvik::testing {

LoopbackHttpsServer::LoopbackHttpsServer(std::string common_name, std::string body) : body_(std::move(body)) {
  // TLS writes to a client that hung up must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  // Issuer equal to subject, signed with its own key, makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context took its own references, so the local ones are dropped.
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;

  listener_ = std::make_unique<LoopbackListener>(0, [this](int fd) { HandleConnection(fd); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  // Handlers use the context, so the listener goes first.
  listener_.reset();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string LoopbackHttpsServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + path;
}

void LoopbackHttpsServer::HandleConnection(int fd) {
  // A silent client holds the handler for at most five seconds per receive.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof(buf));
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                      std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

}  // namespace orvik::testing
