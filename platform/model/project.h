#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::platform::model {

struct ProjectStatus {
  static constexpr auto kDraft = "draft";
  static constexpr auto kProvisioning = "provisioning";
  static constexpr auto kRunning = "running";
  static constexpr auto kPaused = "paused";
  static constexpr auto kStopped = "stopped";
  static constexpr auto kDone = "done";
  static constexpr auto kFailed = "failed";
};

struct ProjectMode {
  static constexpr auto kFullAuto = "full_auto";
  static constexpr auto kSemiAuto = "semi_auto";
  static constexpr auto kManual = "manual";
  static constexpr auto kManualReview = "manual_review";
};

// A company's project, whose work an engine instance does.
struct Project {
  uint64_t id = 0;
  uint64_t company_id = 0;
  std::string idempotency_key;  // Unique within the company unless empty.
  std::string name;
  std::string type;
  std::string industry;
  std::string description;
  std::string goal;
  std::string status;     // A ProjectStatus.
  std::string mode;       // A ProjectMode.
  uint64_t owner_id = 0;  // Whose wallet pays.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Project>& Table();
};

// A project's limits and spending, in yuan.
struct ProjectBudget {
  uint64_t id = 0;
  uint64_t project_id = 0;
  double total_budget = 0;  // 0: none is set.
  double token_limit = 0;
  double image_limit = 0;
  double video_limit = 0;
  double server_limit = 0;
  double used_amount = 0;  // The sum of the settled reports; see RecalcUsedAmountTx.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ProjectBudget>& Table();
};

struct StepStatus {
  static constexpr auto kRunning = "running";
  static constexpr auto kSuccess = "success";
  static constexpr auto kWarning = "warning";
  static constexpr auto kFailed = "failed";
  static constexpr auto kRejected = "rejected";
};

// One line of a project's trail of provisioning and instance operations.
struct ProvisionLog {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string step;
  std::string status;  // A StepStatus.
  std::string message;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ProvisionLog>& Table();
};

}  // namespace loom::platform::model
