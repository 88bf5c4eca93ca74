#include "base/http/client/system_roots.h"

#include <windows.h>
// clang-format off
#include <wincrypt.h>
// clang-format on
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace loom::http {
namespace {

// The machine's and the user's trusted roots, and the authorities between them and servers.
void AddStore(X509_STORE* trusted, const wchar_t* name) {
  const HCERTSTORE store = CertOpenSystemStoreW(0, name);
  if (store == nullptr) return;
  for (PCCERT_CONTEXT entry = CertEnumCertificatesInStore(store, nullptr); entry != nullptr;
       entry = CertEnumCertificatesInStore(store, entry)) {
    const unsigned char* der = entry->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded));
    if (certificate == nullptr) continue;
    X509_STORE_add_cert(trusted, certificate);  // A duplicate is refused, which is harmless.
    X509_free(certificate);
  }
  CertCloseStore(store, 0);
  ERR_clear_error();
}

}  // namespace

void TrustSystemRoots(ssl_ctx_st* context) {
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  AddStore(trusted, L"ROOT");
  AddStore(trusted, L"CA");
}

long SystemRootsCurlOptions() { return CURLSSLOPT_NATIVE_CA; }

}  // namespace loom::http
