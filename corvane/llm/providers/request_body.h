#pragma once

#include <string>

#include "base/json/json.h"
#include "corvane/llm/chat.h"
#include "corvane/llm/provider.h"
#include "corvane/llm/providers/dialect.h"

namespace loom::corvane::llm {

// The text of a streamed call's body. `provider` fills in the model and the answer bound.
std::string EncodeRequestBody(const ChatRequest& request, const ProviderInfo& provider,
                              Dialect dialect);

}  // namespace loom::corvane::llm
