#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// How a model call ended.
struct LLMCallStatus {
  static constexpr auto kSuccess = "success";
  static constexpr auto kFailed = "failed";
  static constexpr auto kInterrupted = "interrupted";
};

// One model call: an answer stream, or an attempt that failed to start one.
struct LLMCallLog {
  uint64_t id = 0;
  std::string provider;
  std::string model;
  std::string task_type;
  std::string task_id;
  std::string session_id;
  std::string company_id;
  std::string project_id;  // Empty if unknown.
  std::string attribution_source;
  std::string missing_reason;  // Why the call is attributed to no project.
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t reasoning_tokens = 0;
  int64_t duration_ms = 0;
  double cost = 0;     // In yuan.
  std::string status;  // An LLMCallStatus.
  std::string error;
  bool estimated = false;  // The provider reported no token counts.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<LLMCallLog>& Table();

  // Gives a call with neither a project nor a `missing_reason` the reason "undeclared".
  void BeforeCreate();
};

}  // namespace loom::corvane::model
