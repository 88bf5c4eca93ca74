/*
 * Refuses every call to listen with an error, so Windows callers get a failed result.
 */
#include "base/http/port_relay.h"

namespace loom::http {

Result<std::unique_ptr<PortRelay>> PortRelay::Listen(const std::string&, int, std::string,
                                                     RelayLimits, std::optional<int>, std::string) {
  return Error("relaying a port is not built for Windows");
}

}  // namespace loom::http
