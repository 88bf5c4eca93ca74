/*
 * Wraps the stream of one provider attempt so that its outcome reaches the circuit breaker, the
 * call log table and the program's log. Next passes chunks through while noting status, text and
 * usage; the destructor then releases the stream and settles the account from those notes. The
 * status starts as interrupted and changes to success at a regular end or to failed at an error,
 * so a reader that leaves early needs no handling of its own. An attempt that yields no stream is
 * recorded directly, without a Meter.
 */
#include "corvane/llm/call_meter.h"

#include <chrono>

#include "base/core/text.h"
#include "base/log/log.h"
#include "base/task/crash_guard.h"
#include "corvane/llm/tokens.h"
#include "corvane/model/llm_call_log.h"

namespace loom::corvane::llm {
namespace {

using model::LLMCallLog, model::LLMCallStatus;

// A provider's input and output costs are prices for this many tokens.
constexpr double kTokensPerPrice = 1000;

LLMCallLog NewRow(const Attempt& attempt, const ChatRequest& request) {
  return {.provider = attempt.provider.name,
          .model = attempt.provider.model,
          .task_type = request.task_type,
          .task_id = request.task_id,
          .session_id = request.session_id,
          .company_id = attempt.owner.company_id,
          .project_id = attempt.owner.project_id,
          .attribution_source = attempt.owner.source,
          .missing_reason = attempt.owner.missing_reason};
}

// Does nothing without a database. The context is detached because the caller's own may already
// have ended by the time the row is written.
void WriteRow(const Attempt& attempt, LLMCallLog& row) {
  if (!attempt.db) return;
  log::ErrorIfFailed(attempt.db->Create(attempt.ctx.Detached(), row),
                     "llm_call_logs 行未落库 ⇒ 本次调用的成本/归因在台账上不存在（对账会缺项）",
                     {{"provider", row.provider},
                      {"model", row.model},
                      {"project_id", row.project_id},
                      {"task_id", row.task_id},
                      {"status", row.status},
                      {"cost", row.cost}});
}

// Writes the row as it is destroyed, which ChunkStream does at every kind of end.
class Meter final : public ChunkStream::Source {
 public:
  Meter(ChunkStream stream, Attempt attempt, const ChatRequest& request, const Clock& clock)
      : stream_(std::move(stream)),
        attempt_(std::move(attempt)),
        clock_(clock),
        estimated_prompt_tokens_(EstimatePromptTokens(request.messages)),
        row_(NewRow(attempt_, request)) {
    row_.status = LLMCallStatus::kInterrupted;  // Until the stream says otherwise.
  }

  ~Meter() override {
    stream_.reset();
    Settle();
  }

  std::optional<Chunk> Next() override {
    // A crash in the wrapped stream becomes an error chunk, so the reader sees an ordinary failure
    // and the row still says failed.
    auto read = GuardCrash([this]() -> Result<std::optional<Chunk>> { return stream_->Next(); });
    if (!read) return Crashed(read.error());
    std::optional<Chunk> chunk = *std::move(read);
    if (!chunk) {
      row_.status = LLMCallStatus::kSuccess;
    } else if (chunk->error) {
      NoteFailure(*chunk->error);
    } else {
      text_ += chunk->delta_content;
      if (chunk->usage) usage_ = chunk->usage;
    }
    return chunk;
  }

 private:
  // A cancellation by the caller leaves the status at interrupted, and Settle then does not hold
  // it against the provider.
  void NoteFailure(const Error& error) {
    if (IsCallersDoing(attempt_.ctx, error)) {
      log::Warn("stream canceled by client", {{"error", error}, {"provider", row_.provider}});
      return;
    }
    log::Error("stream error", {{"error", error}, {"provider", row_.provider}});
    MarkFailed(error);
  }

  Chunk Crashed(const Error& fault) {
    log::Error("stream wrapper panic recovered", {{"provider", row_.provider}, {"panic", fault}});
    const Error error = fault.Wrap("wrapper panic");
    MarkFailed(error);
    return {.model = row_.model, .error = error};
  }

  void MarkFailed(const Error& error) {
    row_.status = LLMCallStatus::kFailed;
    row_.error = FirstNonEmpty({error.text(), "stream error"});
  }

  void CountTokens() {
    // Without reported usage both counts are estimates, the completion's from the delta_content
    // text alone.
    row_.estimated = !usage_;
    row_.prompt_tokens = usage_ ? usage_->prompt_tokens : estimated_prompt_tokens_;
    row_.completion_tokens = usage_ ? usage_->completion_tokens : EstimateTokens(text_);
    row_.reasoning_tokens = usage_ ? usage_->reasoning_tokens : 0;
    if (row_.prompt_tokens <= 0 && row_.completion_tokens <= 0) return;
    // With 2000 prompt tokens at 0.5 and 500 completion tokens at 2, the cost is 2 * 0.5 + 0.5 * 2
    // = 2.
    row_.cost =
        static_cast<double>(row_.prompt_tokens) / kTokensPerPrice * attempt_.provider.input_cost +
        static_cast<double>(row_.completion_tokens) / kTokensPerPrice *
            attempt_.provider.output_cost;
  }

  void Settle() {
    const Duration duration = clock_.Since(started_at_);
    const bool failed = row_.status == LLMCallStatus::kFailed;
    if (failed) {
      attempt_.breaker->RecordBrokenStream();
    } else {
      attempt_.breaker->RecordSuccess();
    }
    row_.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    CountTokens();
    WriteRow(attempt_, row_);
    log::Info("llm call completed", {{"provider", row_.provider},
                                     {"model", row_.model},
                                     {"task_type", row_.task_type},
                                     {"duration", duration},
                                     {"success", !failed},
                                     {"interrupted", row_.status == LLMCallStatus::kInterrupted}});
  }

  std::optional<ChunkStream>
      stream_;  // Dropped first, so that no connection waits for the database.
  const Attempt attempt_;
  const Clock& clock_;
  // Members are initialized in the order declared here: clock_ has to precede this one, and
  // attempt_ has to precede row_, which is built from it.
  const Time started_at_ = clock_.Now();
  const int64_t estimated_prompt_tokens_;
  LLMCallLog row_;
  std::string text_;
  std::optional<Usage> usage_;
};

}  // namespace

// Both conditions are needed: a deadline error while the caller's context is still live counts as
// a failure of the attempt.
bool IsCallersDoing(const Context& ctx, const Error& error) {
  return ctx.Done() && (error.Is(ErrorKind::kCancelled) || error.Is(ErrorKind::kDeadline));
}

void RecordFailedStart(const Attempt& attempt, const ChatRequest& request, const Error& error) {
  attempt.breaker->RecordRefusal();
  LLMCallLog row = NewRow(attempt, request);
  row.status = LLMCallStatus::kFailed;
  row.error = error.text();
  WriteRow(attempt, row);
}

// The request is read only while the Meter is built, but the clock is kept by reference and has to
// outlive the stream.
ChunkStream Metered(ChunkStream stream, Attempt attempt, const ChatRequest& request,
                    const Clock& clock) {
  return ChunkStream(
      std::make_unique<Meter>(std::move(stream), std::move(attempt), request, clock));
}

}  // namespace loom::corvane::llm
