// Trust verification with OpenSSL CMS.
#include "win/wintrust.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "utf_internal.h"
#include "win/files.h"

namespace {

// Checks a file against a detached CMS signature stored beside it and exposes the signer through
// WinTrust-style calls. WinVerifyTrust passes the path to Verify, which returns zero or a failure
// code and, on success, the signer certificate. For a verify action the result is kept in a heap
// VerifyState whose structures point at one another, and the caller's trust data holds it until a
// close action deletes it. In between, the WTHelper functions walk that state to the certificate,
// and CertGetNameStringW reads its common name.
struct VerifyState {
  X509* signer = nullptr;
  CERT_CONTEXT context{};
  CRYPT_PROVIDER_CERT cert{};
  CRYPT_PROVIDER_SGNR sgnr{};
  CRYPT_PROVIDER_DATA data{};
  ~VerifyState() { X509_free(signer); }
};

std::optional<std::string> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

X509_STORE* TrustedRoots() {
  X509_STORE* store = X509_STORE_new();
  // Purposes are checked below: the signer must allow code signing, not e-mail protection.
  X509_VERIFY_PARAM_set_purpose(X509_STORE_get0_param(store), X509_PURPOSE_ANY);
  // Without this variable the store holds no roots, so a signer's chain cannot be verified.
  const char* roots = std::getenv("ORVIK_TRUSTED_ROOTS");
  if (roots && *roots) X509_STORE_load_file(store, roots);
  return store;
}

// 0 with the signer certificate, or the failure code.
LONG Verify(const std::wstring& file, X509** signer_out) {
  const std::filesystem::path path = ToFsPath(std::wstring_view(file));
  const auto content = ReadAll(path);
  if (!content) return TRUST_E_SUBJECT_NOT_TRUSTED;
  // The suffix is appended to the full name: app.exe is checked against app.exe.p7s.
  const auto signature = ReadAll(path.string() + ".p7s");
  if (!signature || signature->empty()) return TRUST_E_NOSIGNATURE;

  // The parser advances the pointer it is given, so it gets this separate copy.
  const unsigned char* der = reinterpret_cast<const unsigned char*>(signature->data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signature->size()));
  if (!cms) return TRUST_E_NOSIGNATURE;
  X509_STORE* store = TrustedRoots();
  // The BIO reads the bytes in place, so content must outlive it.
  BIO* data = BIO_new_mem_buf(content->data(), static_cast<int>(content->size()));
  // Drops errors left by earlier calls, so the reason read below comes from the verification.
  ERR_clear_error();
  const int ok = CMS_verify(cms, nullptr, store, data, nullptr, CMS_BINARY | CMS_DETACHED);
  LONG result = 0;
  if (ok != 1) {
    const unsigned long error = ERR_peek_last_error();
    result = ERR_GET_REASON(error) == CMS_R_CONTENT_VERIFY_ERROR || ERR_GET_REASON(error) == CMS_R_VERIFICATION_FAILURE
                 ? TRUST_E_BAD_DIGEST
                 : CERT_E_UNTRUSTEDROOT;
    if (ERR_GET_REASON(error) == CMS_R_CERTIFICATE_VERIFY_ERROR) result = CERT_E_UNTRUSTEDROOT;
  }
  X509* signer = nullptr;
  if (result == 0) {
    STACK_OF(X509)* signers = CMS_get0_signers(cms);
    if (signers && sk_X509_num(signers) > 0) {
      signer = sk_X509_value(signers, 0);
      // The certificates belong to cms, which is freed below; the extra reference keeps this one
      // alive. sk_X509_free then releases only the list.
      X509_up_ref(signer);
    }
    sk_X509_free(signers);
    // The flag test is needed because OpenSSL reports all usage bits set when the extension is
    // absent.
    if (!signer || !(X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN)) {
      result = TRUST_E_SUBJECT_NOT_TRUSTED;
    }
  }
  BIO_free(data);
  X509_STORE_free(store);
  CMS_ContentInfo_free(cms);
  if (result == 0) {
    *signer_out = signer;
  } else {
    // A signer refused for its key usage still holds a reference here.
    X509_free(signer);
  }
  ERR_clear_error();
  return result;
}

}  // namespace

LONG WinVerifyTrust(HWND /*window*/, GUID* action, LPVOID data) {
  if (!action || std::memcmp(action, &WINTRUST_ACTION_GENERIC_VERIFY_V2, sizeof(GUID)) != 0)
    return TRUST_E_PROVIDER_UNKNOWN;
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  if (!trust) return TRUST_E_SUBJECT_NOT_TRUSTED;
  // Handled before the file checks, so closing needs no file fields. Clearing the handle makes a
  // repeated close harmless.
  if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
    delete static_cast<VerifyState*>(trust->hWVTStateData);
    trust->hWVTStateData = nullptr;
    return 0;
  }
  if (trust->dwUnionChoice != WTD_CHOICE_FILE || !trust->pFile || !trust->pFile->pcwszFilePath)
    return TRUST_E_SUBJECT_NOT_TRUSTED;
  X509* signer = nullptr;
  const LONG result = Verify(trust->pFile->pcwszFilePath, &signer);
  if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
    // State is created even when verification fails, so the caller must close it then too; its
    // signer counts are 0.
    auto* state = new VerifyState();
    state->signer = signer;
    state->context.certificate = signer;
    state->cert = {sizeof(CRYPT_PROVIDER_CERT), &state->context};
    state->sgnr = {sizeof(CRYPT_PROVIDER_SGNR), signer ? 1u : 0u, &state->cert};
    state->data = {sizeof(CRYPT_PROVIDER_DATA), signer ? 1u : 0u, &state->sgnr};
    trust->hWVTStateData = state;
  } else {
    X509_free(signer);
  }
  return result;
}

CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE state) {
  return state ? &static_cast<VerifyState*>(state)->data : nullptr;
}

CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* data, DWORD signer, BOOL counter_signer,
                                                    DWORD /*counter_signer_index*/) {
  // csSigners is 0 or 1, so only index 0 can succeed.
  if (!data || counter_signer || signer >= data->csSigners) return nullptr;
  return &data->pasSigners[signer];
}

DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD /*flags*/, void* /*type_para*/, LPWSTR name,
                         DWORD count) {
  std::wstring text;
  if (cert && cert->certificate && type == CERT_NAME_SIMPLE_DISPLAY_TYPE) {
    X509_NAME* subject = X509_get_subject_name(static_cast<X509*>(cert->certificate));
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
      unsigned char* utf8 = nullptr;
      const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
      if (length >= 0) text = orvik_win_internal::Utf8ToWide(std::string(reinterpret_cast<char*>(utf8), length));
      OPENSSL_free(utf8);
    }
  }
  // A size query counts the terminator: "Sample" gives 7, and a missing name gives 1.
  if (!name || count == 0) return static_cast<DWORD>(text.size() + 1);
  // Long names are cut to fit: "Sample" with count 4 stores "Sam" and returns 4.
  const std::size_t copied = std::min<std::size_t>(text.size(), count - 1);
  std::copy_n(text.begin(), copied, name);
  name[copied] = L'\0';
  return static_cast<DWORD>(copied + 1);
}
