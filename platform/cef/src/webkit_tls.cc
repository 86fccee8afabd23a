/*
 * Issues TLS server certificates from a throwaway authority held in memory. The constructor makes
 * a self-signed P-256 certificate, and ServerCredentials then signs one leaf per host with its key
 * and caches the PEM text under a mutex. Both go through MakeCertificate, where a null issuer
 * selects the self-signed form.
 */
#include "webkit_tls.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace cef_page::webkit {
namespace {

EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // Adds a copy at the end of the list, so `ext` is freed here whether or not this succeeds.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

X509* MakeCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                      long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  unsigned char random[8];
  RAND_bytes(random, sizeof random);
  // One byte gives 0 to 255, so serial 1 yields 1000 to 1255 and serial 2 yields 2000 to 2255:
  // certificates of one authority never share a number.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial * 1000 + (random[0] % 1000));
  // Starts an hour back, so that a slightly slow clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("orvik local"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  bool ok;
  if (!issuer) {
    ok = AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    unsigned char ip[16];
    bool is_ip = inet_pton(AF_INET, common_name.c_str(), ip) == 1 || inet_pton(AF_INET6, common_name.c_str(), ip) == 1;
    std::string san = (is_ip ? "IP:" : "DNS:") + common_name;
    ok = AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert, signer, NID_subject_alt_name, san.c_str()) &&
         AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!ok || X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string pem;
  // No cipher is given, so the key is written unencrypted.
  if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return pem;
}

}  // namespace

LocalAuthority::LocalAuthority() {
  EVP_PKEY* key = NewKey();
  X509* cert = key ? MakeCertificate(key, "orvik local authority", nullptr, nullptr, serial_++) : nullptr;
  if (!cert) {
    // Leaves both pointers null, which makes valid() false; freeing a null key does nothing.
    EVP_PKEY_free(key);
    return;
  }
  ca_key_ = key;
  ca_cert_ = cert;
  ca_pem_ = Pem(cert);
}

LocalAuthority::~LocalAuthority() {
  X509_free(static_cast<X509*>(ca_cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(ca_key_));
}

std::string LocalAuthority::ServerCredentials(const std::string& host, std::string* leaf_pem) {
  if (!valid() || host.empty()) return "";
  // Held while the key is made too, so simultaneous calls for a new host get the same pair.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = hosts_.find(host);
  if (it == hosts_.end()) {
    EVP_PKEY* key = NewKey();
    X509* cert = key ? MakeCertificate(key, host, static_cast<X509*>(ca_cert_), static_cast<EVP_PKEY*>(ca_key_),
                                       serial_++)
                     : nullptr;
    std::string key_pem = cert ? KeyPem(key) : "";
    std::string pem = cert ? Pem(cert) + ca_pem_ : "";
    X509_free(cert);
    EVP_PKEY_free(key);
    // A failure isn't cached: the next call for this host tries again, and `leaf_pem` stays
    // untouched.
    if (key_pem.empty()) return "";
    it = hosts_.emplace(host, Host{key_pem, pem}).first;
  }
  if (leaf_pem) *leaf_pem = it->second.pem;
  return it->second.key_pem + it->second.pem;
}

}  // namespace cef_page::webkit
