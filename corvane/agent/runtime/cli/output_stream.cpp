/*
 * Turns a child's raw output into batches of lines for the log callback while it runs, and into a
 * bounded tail that Finish returns, ending with any splitter error.
 */
#include "corvane/agent/runtime/cli/output_stream.h"

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::agent {

OutputStream::OutputStream(std::string level, LogCallback on_log, Clock& clock)
    : level_(std::move(level)),
      on_log_(std::move(on_log)),
      clock_(clock),
      last_delivery_(clock.Now()) {}

std::string OutputStream::Finish() {
  if (const auto read = lines_.Finish(); !read) {
    tail_ += fmt::format("[scanner error] {}\n", read.error());
  }
  Flush();
  return TailBytes(tail_, kTailBytes);
}

void OutputStream::AddLine(std::string_view line) {
  tail_.append(line).push_back('\n');
  if (tail_.size() > 2 * kTailBytes) tail_ = TailBytes(tail_, kTailBytes);
  if (!on_log_) return;
  pending_.emplace_back(line);
  if (clock_.Since(last_delivery_) >= kBatchInterval) Flush();
}

void OutputStream::Flush() {
  const std::string batch = Join(std::exchange(pending_, {}), "\n");
  last_delivery_ = clock_.Now();
  // Also covers an empty `on_log_`, which would throw if called: AddLine then leaves `pending_`
  // empty, and so is the batch.
  if (!batch.empty()) on_log_(level_, batch);
}

}  // namespace loom::corvane::agent
