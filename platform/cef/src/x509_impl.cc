// Certificates read with OpenSSL.
#include "x509_impl.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

namespace cef_page {
namespace {

// Finds the first entry of type `nid` in the name; the -1 starts the search before entry 0. An
// absent entry and one that cannot be converted both give an empty string, so callers cannot tell
// them apart.
std::string Entry(X509_NAME* name, int nid) {
  int i = X509_NAME_get_index_by_NID(name, nid, -1);
  if (i < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the UTF-8 buffer and returns its length in bytes, negative on failure. The
  // string is built from that length, so a zero byte inside the value does not cut it short.
  int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

std::vector<CefString> Entries(X509_NAME* name, int nid) {
  std::vector<CefString> out;
  // Passing the last index back resumes the search just after it, so repeated entries come out in
  // the order the name holds them.
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i)) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    // An entry that cannot be converted is left out, and the search still moves on because the
    // loop's step runs after `continue`.
    if (n < 0) continue;
    out.push_back(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
    OPENSSL_free(utf8);
  }
  return out;
}

// Copies every value out of the name while it is constructed and keeps no pointer to it, so a
// principal stays usable after its certificate is freed.
class PrincipalImpl : public CefX509CertPrincipal {
 public:
  explicit PrincipalImpl(X509_NAME* name)
      : common_(Entry(name, NID_commonName)), locality_(Entry(name, NID_localityName)),
        state_(Entry(name, NID_stateOrProvinceName)), country_(Entry(name, NID_countryName)),
        orgs_(Entries(name, NID_organizationName)), units_(Entries(name, NID_organizationalUnitName)) {}
  // The common name, else the first organisation, else the first unit.
  CefString GetDisplayName() override {
    if (!common_.empty()) return common_;
    if (!orgs_.empty()) return orgs_[0];
    return units_.empty() ? CefString() : units_[0];
  }
  CefString GetCommonName() override { return common_; }
  CefString GetLocalityName() override { return locality_; }
  CefString GetStateOrProvinceName() override { return state_; }
  CefString GetCountryName() override { return country_; }
  void GetOrganizationNames(std::vector<CefString>& names) override { names = orgs_; }
  void GetOrganizationUnitNames(std::vector<CefString>& names) override { names = units_; }

 private:
  std::string common_, locality_, state_, country_;
  std::vector<CefString> orgs_, units_;
  IMPLEMENT_REFCOUNTING(PrincipalImpl);
};

// Microseconds since 1601-01-01 UTC.
int64_t BaseTime(const ASN1_TIME* t) {
  struct tm tm {};
  // The null check has to come first: ASN1_TIME_to_tm takes a null time to mean the current time.
  // A missing or unreadable time gives 0.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
  int64_t unix_seconds = static_cast<int64_t>(timegm(&tm));
  // Moves the epoch from 1970 back to 1601 before scaling: Unix second 0 becomes
  // 11644473600000000.
  return (unix_seconds + 11644473600LL) * 1000000LL;
}

// Owns the X509 it is given and frees it when the last reference goes, so the caller must not free
// it too.
class CertificateImpl : public CefX509Certificate {
 public:
  explicit CertificateImpl(X509* x) : x_(x) {}
  ~CertificateImpl() override { X509_free(x_); }
  CefRefPtr<CefX509CertPrincipal> GetSubject() override { return new PrincipalImpl(X509_get_subject_name(x_)); }
  CefRefPtr<CefX509CertPrincipal> GetIssuer() override { return new PrincipalImpl(X509_get_issuer_name(x_)); }
  CefRefPtr<CefBinaryValue> GetSerialNumber() override {
    // The serial belongs to the certificate and is not freed here; its bytes are the number's
    // magnitude, most significant first.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x_);
    return CefBinaryValue::Create(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)));
  }
  int64_t GetValidStart() override { return BaseTime(X509_get0_notBefore(x_)); }
  int64_t GetValidExpiry() override { return BaseTime(X509_get0_notAfter(x_)); }
  CefRefPtr<CefBinaryValue> GetDEREncoded() override {
    // A null `der` makes i2d_X509 allocate the buffer, which is ours to free once the binary value
    // has its copy.
    unsigned char* der = nullptr;
    int n = i2d_X509(x_, &der);
    if (n <= 0) return nullptr;
    CefRefPtr<CefBinaryValue> out = CefBinaryValue::Create(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
  }
  CefRefPtr<CefBinaryValue> GetPEMEncoded() override {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x_);
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the BIO may be freed only after the value is
    // created.
    long n = BIO_get_mem_data(bio, &data);
    CefRefPtr<CefBinaryValue> out = CefBinaryValue::Create(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  }
  // No issuer chain is kept: the size is 0 and both chain getters empty the caller's list.
  size_t GetIssuerChainSize() override { return 0; }
  void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) override { chain.clear(); }
  void GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain) override { chain.clear(); }

 private:
  X509* x_;
  IMPLEMENT_REFCOUNTING(CertificateImpl);
};

// Hands back the status and certificate as given; a null certificate, as CertificateFromPem may
// return, stays null.
class SSLInfoImpl : public CefSSLInfo {
 public:
  SSLInfoImpl(cef_cert_status_t status, CefRefPtr<CefX509Certificate> cert) : status_(status), cert_(cert) {}
  cef_cert_status_t GetCertStatus() override { return status_; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() override { return cert_; }

 private:
  cef_cert_status_t status_;
  CefRefPtr<CefX509Certificate> cert_;
  IMPLEMENT_REFCOUNTING(SSLInfoImpl);
};

}  // namespace

CefRefPtr<CefX509Certificate> CertificateFromPem(const std::string& pem) {
  // The BIO reads the text in place without copying it, so `pem` must stay unchanged until the BIO
  // is freed. Only the first certificate in the text is read.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!x) return nullptr;
  return new CertificateImpl(x);
}

CefRefPtr<CefSSLInfo> MakeSSLInfo(cef_cert_status_t status, CefRefPtr<CefX509Certificate> cert) {
  return new SSLInfoImpl(status, cert);
}

}  // namespace cef_page
