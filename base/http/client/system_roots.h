// Which certificate authorities a client trusts when it verifies a server: the system's own.
#pragma once

#include <string>

struct ssl_ctx_st;

namespace loom::http {

// Adds the system's authorities to an OpenSSL context: on Windows those of its certificate store,
// elsewhere OpenSSL's default files. A missing store shows later as a server that cannot be
// verified.
void TrustSystemRoots(ssl_ctx_st* context);

// The libcurl option bits, for CURLOPT_SSL_OPTIONS, that make a transfer trust the same.
long SystemRootsCurlOptions();

}  // namespace loom::http
