#pragma once

#include <string>
#include <vector>

namespace loom::os {

// The IP addresses of this host's own interfaces, loopback included, as text ("127.0.0.1", "::1").
// Empty where they cannot be read.
std::vector<std::string> HostAddresses();

}  // namespace loom::os
