#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The deployment settings of a project.
struct DeployConfig {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string deploy_type;
  std::string output_dir;
  std::string public_path;
  std::string domain;
  std::string extra;  // JSON object of further settings.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<DeployConfig>& Table();
};

// The steps of a deployment, in order, and its three ends.
struct DeployStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kBuilding = "building";
  static constexpr auto kDeploying = "deploying";
  static constexpr auto kVerifying = "verifying";
  static constexpr auto kSuccess = "success";
  static constexpr auto kFailed = "failed";
  static constexpr auto kRolledBack = "rolled_back";
};

// One build and deployment.
struct DeployJob {
  uint64_t id = 0;
  uint64_t project_id = 0;
  uint64_t config_id = 0;
  std::string status;  // A DeployStatus.
  std::string build_log;
  std::string deploy_log;
  std::string product_url;
  std::string error_msg;
  std::optional<Time> started_at;
  std::optional<Time> completed_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<DeployJob>& Table();
};

}  // namespace loom::corvane::model
