/*
 * Builds short-lived X.509 identities with OpenSSL. The constructor makes a self-signed root; each
 * Issue call then makes a new key and a leaf certificate signed with the root's key. IssueServer
 * and IssueSigner differ in the names and key usages they ask Issue for. Identities leave as PEM
 * text, so callers hold no OpenSSL objects, and SignDetached parses that text again to sign.
 */
#include "testing/test_certificate_authority.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace orvik::testing {
namespace {

// Shared by every authority in the process and atomic, so certificates made on different threads
// still get different serial numbers.
std::atomic<long> g_serial{1000};

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The BIO owns these bytes, so they are copied into the string before it is freed.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string ToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Computed values read these certificates: "hash" uses the subject's public key and "keyid" the
  // issuer's key identifier, so both must be set beforehand.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("certificate extension");
  // The certificate stores its own copy, which is why ext is freed next; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCertificate(EVP_PKEY* key, const std::string& common_name) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), g_serial++);
  // Starting an hour in the past keeps the certificate valid for a peer whose clock runs a little
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = NewCertificate(key, "orvik test authority");
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issue's "keyid" extension copies this identifier from the root, so the root must carry it.
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  // Signed last, since the signature covers the names and extensions set above.
  X509_sign(cert, key, EVP_sha256());
  key_ = key;
  cert_ = cert;
  certificate_pem_ = ToPem(cert);
}

TestCertificateAuthority::~TestCertificateAuthority() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

void TestCertificateAuthority::WriteCertificate(const std::filesystem::path& path) const {
  WriteFile(path, certificate_pem_);
}

TestCertificateAuthority::Identity TestCertificateAuthority::IssueServer(
    const std::vector<std::string>& host_names) const {
  // With no host names, "localhost" becomes the common name only; the alternative names then hold
  // just the IP address.
  return Issue(host_names.empty() ? "localhost" : host_names.front(), host_names, false);
}

TestCertificateAuthority::Identity TestCertificateAuthority::IssueSigner(const std::string& common_name) const {
  return Issue(common_name, {}, true);
}

TestCertificateAuthority::Identity TestCertificateAuthority::Issue(const std::string& common_name,
                                                                   const std::vector<std::string>& host_names,
                                                                   bool signer) const {
  X509* issuer = static_cast<X509*>(cert_);
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = NewCertificate(key, common_name);
  X509_set_issuer_name(cert, X509_get_subject_name(issuer));
  AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, issuer, NID_authority_key_identifier, "keyid");
  if (signer) {
    AddExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert, issuer, NID_ext_key_usage, "codeSigning");
  } else {
    std::string names = "IP:127.0.0.1";
    for (const std::string& name : host_names) names += ",DNS:" + name;
    AddExtension(cert, issuer, NID_subject_alt_name, names);
    AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(cert, static_cast<EVP_PKEY*>(key_), EVP_sha256());
  Identity identity{ToPem(cert), ToPem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return identity;
}

std::string SignDetached(const TestCertificateAuthority::Identity& signer, const std::string& data) {
  BIO* cert_bio = BIO_new_mem_buf(signer.certificate_pem.data(), static_cast<int>(signer.certificate_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(signer.private_key_pem.data(), static_cast<int>(signer.private_key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  // CMS_DETACHED leaves the data out of the result, and CMS_BINARY signs it as is, without
  // converting line endings.
  CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, in, CMS_DETACHED | CMS_BINARY);
  BIO* out = BIO_new(BIO_s_mem());
  i2d_CMS_bio(out, cms);
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(out, &bytes);
  std::string der(bytes, static_cast<std::size_t>(size));
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  EVP_PKEY_free(key);
  X509_free(cert);
  BIO_free(key_bio);
  BIO_free(cert_bio);
  return der;
}

}  // namespace orvik::testing
