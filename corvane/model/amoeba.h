#pragma once

#include <cstdint>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// One day's accounts of one role, each role being an accounting unit.
struct AmoebaDailyStat {
  uint64_t id = 0;
  std::string project_id;
  std::string role_id;
  std::string stat_date;  // YYYY-MM-DD.
  int64_t token_input = 0;
  int64_t token_output = 0;
  int64_t token_cache_read = 0;
  double token_cost = 0;  // In yuan.
  double other_cost = 0;  // In yuan.
  double value_attributed = 0;
  double unit_token_value = 0;
  int64_t leads_attributed = 0;
  double revenue_attributed = 0;  // In yuan.
  int64_t code_lines_attributed = 0;
  int64_t task_count = 0;
  int64_t success_count = 0;
  int64_t rework_count = 0;
  double internal_income = 0;  // Internal income from other roles, in yuan.
  double internal_cost = 0;    // Internal cost paid to other roles, in yuan.
  Time created_at;

  static const db::Table<AmoebaDailyStat>& Table();
};

// What one role charges another.
struct AmoebaInternalPrice {
  uint64_t id = 0;
  std::string project_id;
  std::string provider_role;
  std::string consumer_role;
  std::string price_unit;
  double price = 0;  // Internal price per unit, in yuan.
  bool enabled = false;
  Time created_at;

  static const db::Table<AmoebaInternalPrice>& Table();
};

}  // namespace loom::corvane::model
