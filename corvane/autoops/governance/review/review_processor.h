#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "corvane/agent/org/roles/role_library.h"
#include "corvane/autoops/oversight.h"
#include "corvane/autoops/tasks/roster.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::autoops {

// The step at which a review failed.
struct ReviewSubcode {
  static constexpr auto kTimeout = "timeout";
  static constexpr auto kLLMCall = "llm_call";
  static constexpr auto kLLMStream = "llm_stream";
  static constexpr auto kInvalidXML = "invalid_xml";
  static constexpr auto kTruncated = "truncated";
  static constexpr auto kNoXML = "no_xml";
  static constexpr auto kEmptyOutput = "empty_output";
};

// The manager's step of auto-ops: a model re-plans the project's tasks and time slices. Without any
// model the plan stays as it is. Stores nothing but repaired role bindings. Thread-safe.
class ReviewProcessor final : public Reviewer {
 public:
  ReviewProcessor(db::Database db, llm::Gateway& llm, const agent::RoleLibrary& roles, Clock& clock)
      : db_(std::move(db)), llm_(llm), roles_(roles), clock_(clock) {}

  std::expected<Schedule, ReviewFailure> ExecuteReview(const Context& ctx,
                                                       std::string_view project_id,
                                                       const Schedule& current,
                                                       int64_t round_no) override;

 private:
  std::string BuildPrompt(const Context& ctx, std::string_view project_id,
                          const Schedule& current) const;
  void ValidateAndFixRoleIDs(const Context& ctx, std::string_view project_id,
                             Schedule& schedule) const;

  const db::Database db_;
  llm::Gateway& llm_;
  const agent::RoleLibrary& roles_;
  Clock& clock_;
};

}  // namespace loom::corvane::autoops
