#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvik::testing {

// A certificate authority made for one test: it issues server certificates for loopback TLS
// servers and signing certificates, all valid for an hour.
class TestCertificateAuthority {
 public:
  struct Identity {
    std::string certificate_pem;
    std::string private_key_pem;
  };

  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& certificate_pem() const { return certificate_pem_; }
  // Writes the authority's certificate as a PEM file.
  void WriteCertificate(const std::filesystem::path& path) const;

  // A server certificate for these DNS names (and 127.0.0.1).
  Identity IssueServer(const std::vector<std::string>& host_names) const;
  // A code-signing certificate with this common name.
  Identity IssueSigner(const std::string& common_name) const;

 private:
  Identity Issue(const std::string& common_name, const std::vector<std::string>& host_names, bool signer) const;

  void* key_ = nullptr;   // EVP_PKEY
  void* cert_ = nullptr;  // X509
  std::string certificate_pem_;
};

// A detached DER CMS signature of `data` made with the identity.
std::string SignDetached(const TestCertificateAuthority::Identity& signer, const std::string& data);

}  // namespace orvik::testing
