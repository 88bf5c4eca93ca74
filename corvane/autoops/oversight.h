// The two judgements that rounds leave to governance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// Why a review gave no schedule.
struct ReviewFailure {
  // "review_failed:<subcode>: <cause>", cut to what the round's record keeps.
  std::string Message() const;

  std::string subcode;  // Names the step that failed, for the round's record and for people.
  Error error;
};

// Re-plans a project's tasks.
class Reviewer {
 public:
  virtual ~Reviewer() = default;

  // Gives the schedule that replaces `current`. The round counts the failures.
  virtual std::expected<Schedule, ReviewFailure> ExecuteReview(const Context& ctx,
                                                               std::string_view project_id,
                                                               const Schedule& current,
                                                               int64_t round_no) = 0;
};

struct Verdict {
  // Begins the reason of a pass for which no judge was asked.
  static constexpr auto kSampledSkip = "sampled skip";

  bool IsSampledSkip() const { return reason.starts_with(kSampledSkip); }

  std::string status;  // A model::AcceptanceStatus.
  std::string reason;
};

// Judges, independently of the agent, whether a task that claims to be finished is.
class AcceptanceChecker {
 public:
  virtual ~AcceptanceChecker() = default;

  // The context names the project and the round, and carries the round's DoneReport if it has one.
  virtual Result<Verdict> Check(const Context& ctx, const ScheduleTask& task,
                                std::string_view output) = 0;
};

}  // namespace loom::corvane::autoops
