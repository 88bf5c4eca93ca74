#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/error.h"

namespace loom::corvane::autoops {

struct RunStatus {
  static constexpr auto kSuccess = "success";
  static constexpr auto kFailed = "failed";
  static constexpr auto kTimeout = "timeout";
};

// What came of the working part of a round.
struct RoundResult {
  std::string output;
  int64_t elapsed_sec = 0;
  std::string status = RunStatus::kSuccess;
  std::optional<Error> error;

  // Of the coding agent, which is billed from it. Empty when none was found.
  std::string log_path;
  // The round could not be kept for billing, so the coding agent did not start.
  bool not_kept = false;

  // Of an agent in this process.
  std::string run_id;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  double cost = 0;

  bool succeeded() const { return status == RunStatus::kSuccess; }
  bool has_tokens() const { return input_tokens > 0 || output_tokens > 0; }
};

}  // namespace loom::corvane::autoops
