#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// What a backup covers.
struct BackupType {
  static constexpr auto kFull = "full";
  static constexpr auto kCodeRepo = "code_repo";
  static constexpr auto kDatabase = "database";
  static constexpr auto kKnowledgeBase = "knowledge_base";
};

// The backup schedule of a project.
struct BackupConfig {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string backup_type;  // A BackupType.
  std::string cron_expr;    // Five fields.
  int64_t retention_days = 0;
  std::string remote_storage;
  bool enabled = false;
  Time created_at;
  Time updated_at;

  static const db::Table<BackupConfig>& Table();
};

// A backup goes from pending through running to completed or failed.
struct BackupStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kRunning = "running";
  static constexpr auto kCompleted = "completed";
  static constexpr auto kFailed = "failed";
};

// One backup run.
struct BackupRecord {
  uint64_t id = 0;
  uint64_t project_id = 0;
  uint64_t config_id = 0;
  std::string backup_type;  // A BackupType.
  int64_t file_size = 0;    // In bytes.
  std::string status;       // A BackupStatus.
  std::optional<Time> start_time;
  std::optional<Time> end_time;
  std::string file_path;
  std::string checksum;
  std::string error_msg;
  Time created_at;
  Time updated_at;

  static const db::Table<BackupRecord>& Table();
};

}  // namespace loom::corvane::model
