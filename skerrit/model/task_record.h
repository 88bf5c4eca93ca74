#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::skerrit::model {

struct TaskStatus {
  static constexpr auto kReceived = "received";
  static constexpr auto kRunning = "running";
  static constexpr auto kSuccess = "success";
  static constexpr auto kFailed = "failed";
};

// An "execute" message as it came, and what was answered.
struct TaskRecord {
  uint64_t id = 0;
  std::string task_id;
  std::string command;
  std::string payload;  // JSON.
  std::string callback_url;
  std::string status;  // A TaskStatus.
  std::string result;
  std::string error_msg;
  Time received_at;
  std::optional<Time> started_at;
  std::optional<Time> completed_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<TaskRecord>& Table();
};

}  // namespace loom::skerrit::model
