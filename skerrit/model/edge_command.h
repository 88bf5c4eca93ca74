#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::skerrit::model {

struct CommandStatus {
  static constexpr auto kQueued = "queued";
  static constexpr auto kRunning = "running";
  static constexpr auto kPaused = "paused";
  static constexpr auto kSuccess = "success";
  static constexpr auto kFailed = "failed";
  static constexpr auto kTimeout = "timeout";
  static constexpr auto kCanceled = "canceled";

  static constexpr std::array kOpen = {kQueued, kRunning, kPaused};

  static bool IsTerminal(std::string_view status);
  static bool IsValidTransition(std::string_view from, std::string_view to);
};

// A command of the engine. Its unique id is what makes it run only once.
struct EdgeCommand {
  static constexpr int64_t kDefaultTimeoutSec = 600;

  uint64_t id = 0;
  std::string command_id;
  std::string name;
  std::string args;      // JSON.
  std::string status;    // A CommandStatus.
  int64_t progress = 0;  // In percent.
  std::string output;
  std::string result;  // JSON.
  std::string error_msg;
  int64_t timeout_sec = 0;
  Time created_at;
  std::optional<Time> started_at;
  std::optional<Time> completed_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<EdgeCommand>& Table();
};

}  // namespace loom::skerrit::model
