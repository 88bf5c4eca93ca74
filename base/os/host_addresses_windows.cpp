#include "base/os/host_addresses.h"

namespace loom::os {

// Only the outbound proxy asks, which is not built for Windows.
std::vector<std::string> HostAddresses() { return {}; }

}  // namespace loom::os
