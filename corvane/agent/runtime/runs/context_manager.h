#pragma once

#include <vector>

#include "corvane/llm/gateway.h"

namespace loom::corvane::agent {

// The history of one run, which a model summarises when it nears its budget. Not thread-safe.
class ContextManager {
 public:
  // A budget below 1 means the default.
  ContextManager(int64_t max_tokens, llm::Gateway& llm);

  void Add(llm::Message message);
  // The system messages, then the dialog.
  std::vector<llm::Message> BuildMessages() const;
  // By bytes, without a tokeniser.
  int64_t EstimateTokens() const;

  // From 80 % of the budget on, replaces all but the end of the dialog by a summary. A tool result
  // is never parted from its call. A failure leaves the history as it was.
  Result<void> CheckAndCompress(const Context& ctx);

 private:
  size_t CountSummarisable() const;
  Result<std::string> Summarise(const Context& ctx, std::span<const llm::Message> messages) const;

  const int64_t threshold_;
  llm::Gateway& llm_;
  std::vector<llm::Message> system_;
  std::vector<llm::Message> dialog_;
};

}  // namespace loom::corvane::agent
