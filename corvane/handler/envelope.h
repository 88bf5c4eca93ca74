#pragma once

#include <string>
#include <vector>

#include "base/http/envelope.h"

namespace loom::corvane::handler {

// How the engine words its failures: the statuses of its codes and the labels of request fields.
// Paths in the host's folders `shown_from` are shown from inside them.
http::Envelope EngineEnvelope(std::vector<std::string> shown_from = {});

}  // namespace loom::corvane::handler
