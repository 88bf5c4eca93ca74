// The accounting of one attempt at one provider. Private to the router.
#pragma once

#include <memory>
#include <optional>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/db/database.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/chunk_stream.h"
#include "corvane/llm/circuit_breaker.h"
#include "corvane/llm/provider.h"

namespace loom::corvane::llm {

struct Attempt {
  Context ctx;
  ProviderInfo provider;
  std::shared_ptr<CircuitBreaker> breaker;
  Attribution owner;
  std::optional<db::Database> db;
};

// Whether `error` only says that the caller's own context has ended.
bool IsCallersDoing(const Context& ctx, const Error& error);

// Tells the breaker and writes the "failed" row.
void RecordFailedStart(const Attempt& attempt, const ChatRequest& request, const Error& error);

// Passes `stream` on. The breaker is told and the row written before the reader learns of the end,
// or when the reader drops the stream, which counts as an interruption.
ChunkStream Metered(ChunkStream stream, Attempt attempt, const ChatRequest& request,
                    const Clock& clock);

}  // namespace loom::corvane::llm
