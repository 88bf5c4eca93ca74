#pragma once

#include <string>

#include "base/http/wire/headers.h"

namespace loom::http {

// The address under which a client is logged and rate-limited. Only a proxy on loopback is
// believed, and only for the entry that it appended itself: whatever stands further left in
// "X-Forwarded-For" is the client's own text.
std::string ClientAddress(const std::string& peer_address, const Headers& headers);

}  // namespace loom::http
