#pragma once

#include "base/core/context.h"
#include "base/http/client/response_stream.h"
#include "corvane/llm/chunk_stream.h"
#include "corvane/llm/provider.h"
#include "corvane/llm/providers/dialect.h"

namespace loom::corvane::llm {

// Turns the server-sent events of `body` into chunks, a line at a time. The stream ends with a
// chunk that carries the finish reason and the usage, or with an error.
ChunkStream ReadAnswer(Context ctx, http::ResponseStream body, const ProviderInfo& provider,
                       Dialect dialect);

}  // namespace loom::corvane::llm
