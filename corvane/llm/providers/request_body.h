#pragma once

#include "base/json/json.h"
#include "corvane/llm/chat.h"
#include "corvane/llm/provider.h"
#include "corvane/llm/providers/dialect.h"

namespace loom::corvane::llm {

// The body of a streamed call. `provider` fills in the model and the answer bound.
Json BuildRequestBody(const ChatRequest& request, const ProviderInfo& provider, Dialect dialect);

}  // namespace loom::corvane::llm
