#pragma once

#include "base/http/envelope.h"

namespace loom::platform::handler {

// How the platform words its failures: the statuses of its codes and the labels of request fields.
// Paths in its working directory are shown from there.
http::Envelope PlatformEnvelope();

}  // namespace loom::platform::handler
