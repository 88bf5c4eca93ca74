/*
 * Listen ignores its arguments and returns an error, so a caller gets no proxy on Windows.
 */
#include "base/http/outbound_proxy.h"

namespace loom::http {

Result<std::unique_ptr<OutboundProxy>> OutboundProxy::Listen(const std::string&, AddressGuard,
                                                             RelayLimits, PeerUsers) {
  return Error("the outbound proxy is not built for Windows");
}

}  // namespace loom::http
