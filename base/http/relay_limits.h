// What one listener that relays others' connections may take of this process.
#pragma once

#include <chrono>

#include "base/core/duration.h"

namespace loom::http {

// The program on the other side of a relay may be a tenant's: it must not be able to hold all of
// this process's descriptors, nor keep any for ever.
struct RelayLimits {
  // Connections open at once, each holding up to two descriptors; one more is refused at once.
  int max_connections = 256;
  // Within which a proxy's client must have sent its request's head.
  Duration head_timeout = std::chrono::seconds(30);
  // A relayed connection that carries nothing either way for this long is closed: long enough for
  // an answer that is long in coming, such as a model's.
  Duration idle_timeout = std::chrono::minutes(15);
};

}  // namespace loom::http
