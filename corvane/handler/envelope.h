#pragma once

#include "base/http/envelope.h"

namespace loom::corvane::handler {

// How the engine words its failures: the statuses of its codes and the labels of request fields.
http::Envelope EngineEnvelope();

}  // namespace loom::corvane::handler
