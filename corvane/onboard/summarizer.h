#pragma once

#include "corvane/llm/gateway.h"
#include "corvane/onboard/session_store.h"

namespace loom::corvane::onboard {

struct SummarizeOutcome {
  model::GuidedSession session;
  JsonMap summary;
  std::string warning;  // Why the model's answer could not be used.
  bool cached = false;

  // The session's keys, followed by those above that are set.
  Json ToJson() const;
};

// Condenses a session's conversation into the summary that the later steps work from. Thread-safe.
class Summarizer {
 public:
  Summarizer(const db::Database& db, llm::Gateway& llm) : sessions_(db), llm_(llm) {}

  // Calls no model while the conversation is the one that the stored summary was made from. An
  // unusable answer is a warning, and never replaces a summary.
  Result<SummarizeOutcome> SummarizeSession(const Context& ctx, std::string_view session_id) const;

 private:
  Result<std::string> Ask(const Context& ctx, const model::GuidedSession& session) const;
  Result<void> Save(const Context& ctx, std::string_view session_id, const JsonMap& summary,
                    const std::string& digest) const;
  Result<void> SaveFallback(const Context& ctx, std::string_view session_id,
                            std::string_view answer) const;

  const SessionStore sessions_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::onboard
