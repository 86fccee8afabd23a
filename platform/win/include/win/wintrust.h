// Trust verification of signed files. A file's signature is a detached CMS (PKCS #7) signature in
// DER form beside it, "<file>.p7s"; it is verified with OpenSSL against the trusted root
// certificates of the machine: the PEM file named by $ORVIK_TRUSTED_ROOTS (none when unset). The
// signer certificate must allow code signing.
#pragma once

#include "win/types.h"

#define WTD_UI_NONE 2
#define WTD_REVOKE_NONE 0
#define WTD_CHOICE_FILE 1
#define WTD_STATEACTION_IGNORE 0
#define WTD_STATEACTION_VERIFY 1
#define WTD_STATEACTION_CLOSE 2
#define TRUST_E_SUBJECT_NOT_TRUSTED static_cast<LONG>(0x800B0004u)
#define TRUST_E_NOSIGNATURE static_cast<LONG>(0x800B0100u)
#define TRUST_E_BAD_DIGEST static_cast<LONG>(0x80096010u)
#define CERT_E_UNTRUSTEDROOT static_cast<LONG>(0x800B0109u)
#define TRUST_E_PROVIDER_UNKNOWN static_cast<LONG>(0x800B0001u)
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4

// {00AAC56B-CD44-11d0-8CC2-00C04FC295EE}
inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00aac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};

struct WINTRUST_FILE_INFO {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;
  GUID* pgKnownSubject;
};

struct WINTRUST_DATA {
  DWORD cbStruct;
  LPVOID pPolicyCallbackData;
  LPVOID pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  WINTRUST_FILE_INFO* pFile;
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  LPWSTR pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  LPVOID pSignatureSettings;
};

// A certificate; its inner record belongs to the stand-in.
struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  void* certificate;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRYPT_PROVIDER_CERT {
  DWORD cbStruct;
  PCCERT_CONTEXT pCert;
};

struct CRYPT_PROVIDER_SGNR {
  DWORD cbStruct;
  DWORD csCertChain;
  CRYPT_PROVIDER_CERT* pasCertChain;
};

struct CRYPT_PROVIDER_DATA {
  DWORD cbStruct;
  DWORD csSigners;
  CRYPT_PROVIDER_SGNR* pasSigners;
};

// 0 when the file's signature is valid and chains to a trusted root; else a TRUST_E_* or CERT_E_*
// code. With WTD_STATEACTION_VERIFY the state stays in hWVTStateData until WTD_STATEACTION_CLOSE.
LONG WinVerifyTrust(HWND window, GUID* action, LPVOID data);
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE state);
CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* data, DWORD signer, BOOL counter_signer,
                                                    DWORD counter_signer_index);
// The certificate's subject common name (CERT_NAME_SIMPLE_DISPLAY_TYPE); the characters written
// with the terminator, or the size needed for a null buffer.
DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* type_para, LPWSTR name, DWORD count);
