#pragma once

#include <memory>

#include "base/json/spooled_text.h"
#include "corvane/llm/chat.h"
#include "corvane/llm/provider.h"
#include "corvane/llm/providers/dialect.h"

namespace loom::corvane::llm {

// The text of a streamed call's body. `provider` fills in the model and the answer bound. A long
// content is written out from `request` as the body is read, so the request must outlive the reads.
std::shared_ptr<json::SpooledText> SpoolRequestBody(const ChatRequest& request,
                                                    const ProviderInfo& provider, Dialect dialect);

}  // namespace loom::corvane::llm
