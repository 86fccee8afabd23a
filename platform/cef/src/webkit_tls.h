// The network service's local certificate authority: made for each run, trusted by that run's
// web engine only. Secure pages reach the service through a tunnel that it ends itself with a
// certificate of this authority for the page's host; the service then fetches them with real TLS.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace cef_page::webkit {

class LocalAuthority {
 public:
  LocalAuthority();
  ~LocalAuthority();
  LocalAuthority(const LocalAuthority&) = delete;
  LocalAuthority& operator=(const LocalAuthority&) = delete;

  bool valid() const { return ca_key_ && ca_cert_; }
  // PEM text of a new private key and a certificate for `host` with the authority's after it,
  // made once per host; empty on failure. `leaf_pem` gets the certificates without the key, for
  // the engine to trust.
  std::string ServerCredentials(const std::string& host, std::string* leaf_pem);

 private:
  struct Host {
    std::string key_pem;
    std::string pem;
  };
  std::mutex mutex_;
  void* ca_key_ = nullptr;   // EVP_PKEY
  void* ca_cert_ = nullptr;  // X509
  std::string ca_pem_;
  std::map<std::string, Host> hosts_;
  long serial_ = 1;
};

}  // namespace cef_page::webkit
