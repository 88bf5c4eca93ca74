#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// One billed item: the tokens of a round or of a direct model call, or a media product.
struct TokenBillingRecord {
  uint64_t id = 0;
  std::string project_id;
  std::string task_id;
  uint64_t round_id = 0;  // 0 outside a round.
  std::string role_id;
  // What was billed. One that starts with "media:" is unique within its project.
  std::string log_ref;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  double cost = 0;                  // In yuan.
  std::string unit_price_snapshot;  // JSON object of the prices applied.
  Time billed_at;
  Time created_at;
  std::optional<Time> platform_reported_at;  // Absent until the platform has been told.

  static const db::Table<TokenBillingRecord>& Table();
};

}  // namespace loom::corvane::model
