#pragma once

#include <span>

#include "corvane/config/row_room.h"
#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/repository/interaction_log.h"
#include "corvane/repository/knowledge.h"

namespace loom::corvane::guided {

// What a user thinks of an advisor's turn.
struct FeedbackType {
  static constexpr auto kAccepted = "accepted";
  static constexpr auto kModified = "modified";  // The note is the corrected answer.
  static constexpr auto kRejected = "rejected";
};

struct Promotion {
  uint64_t interaction_id = 0;
  repository::KnowledgeScope owner;
  std::vector<std::string> tags;
};

// Logged turns are rated and promoted to case studies, which later turns see as examples. A note
// and a case study are weighed against the project's room in `rows` (RowRoom::Keep), and one past
// it is refused. Thread-safe.
class CaseLibrary {
 public:
  CaseLibrary(const db::Database& db, const config::RowRoom& rows,
              const llm::EmbeddingRouter& embedder)
      : interactions_(db), store_(db), rows_(rows), embedder_(embedder) {}

  // The session of the project's logged turn. Another project's turn counts as missing.
  Result<std::string> InteractionSessionID(const Context& ctx, std::string_view project_id,
                                           uint64_t interaction_id) const;
  // The note counts against `project_id`, whose rating it is.
  Result<void> RecordFeedback(const Context& ctx, std::string_view project_id,
                              uint64_t interaction_id, std::string_view type,
                              std::string_view note) const;

  // Makes a new case study each time, of the owner's project. A rejected turn is refused.
  Result<void> PromoteToCaseStudy(const Context& ctx, const Promotion& promotion) const;

  // The few cases that are nearest to `request`; none after a failure, which is logged.
  std::vector<model::CaseStudy> FindSimilar(const Context& ctx, std::string_view request,
                                            const repository::KnowledgeScope& scope) const;

 private:
  const repository::InteractionLogRepository interactions_;
  const repository::KnowledgeRepository store_;
  const config::RowRoom& rows_;
  const llm::EmbeddingRouter& embedder_;
};

// The cases as a block of a prompt.
std::string FormatCases(std::span<const model::CaseStudy> cases);

}  // namespace loom::corvane::guided
