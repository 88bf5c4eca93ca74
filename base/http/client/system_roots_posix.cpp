#include "base/http/client/system_roots.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace loom::http {

void TrustSystemRoots(ssl_ctx_st* context) {
  if (SSL_CTX_set_default_verify_paths(context) != 1) ERR_clear_error();
}

// libcurl was built with the system's bundle.
long SystemRootsCurlOptions() { return 0; }

}  // namespace loom::http
