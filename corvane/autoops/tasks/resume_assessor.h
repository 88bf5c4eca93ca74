#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"

namespace loom::corvane::autoops {

struct DriftLevel {
  static constexpr auto kLow = "low";
  static constexpr auto kMid = "mid";
  static constexpr auto kHigh = "high";
};

// How far one side of a task's environment has moved while the task was suspended.
struct DriftItem {
  std::string name;
  std::string level;  // A DriftLevel.
  std::string note;
};
JSON_FIELDS(DriftItem, name, level, note);

using DriftCheckFn = std::function<DriftItem(std::string_view project_id)>;

struct ResumeAssessorConfig {
  int64_t exempt_days = 2;  // After a shorter interruption no drift is checked.
  // For "git_diff", "deps", "api_creds", "db_schema" and "kb". One that has no check here reports
  // low drift without looking.
  std::map<std::string, DriftCheckFn> drift_checks;
};

struct ResumeAdvice {
  std::string mode;  // A ResumeMode.
  std::string info;  // For the prompt of the task's next round.
};

// "short", "mid" or "long"; a time-sensitive task lies one level higher, up to "ultra".
std::string_view ClassifyDuration(int64_t days, bool time_sensitive = false);

// Judges whether a suspended task can simply go on, needs adjusting or should be planned anew, and
// records each judgement. Thread-safe.
class ResumeAssessor {
 public:
  explicit ResumeAssessor(db::Database db, ResumeAssessorConfig config = {})
      : db_(std::move(db)), config_(std::move(config)) {}

  // Leaves the task as it is.
  Result<ResumeAdvice> AssessResume(const Context& ctx, std::string_view project_id,
                                    std::string_view task_id) const;

 private:
  std::vector<DriftItem> CheckEnvDrift(std::string_view project_id) const;

  db::Database db_;
  ResumeAssessorConfig config_;
};

}  // namespace loom::corvane::autoops
