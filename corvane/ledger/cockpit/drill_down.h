#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "corvane/model/amoeba.h"

// Amoeba accounting treats each role of a project as a small profit centre. A "unit token value" is
// the value earned per million tokens.
namespace loom::corvane::ledger {

struct AmoebaProjectSummary {
  double token_cost = 0;
  double value_attributed = 0;
  double unit_token_value = 0;
  double internal_income = 0;
  double internal_cost = 0;
  int64_t total_tasks = 0;
  int64_t total_successes = 0;
};
JSON_FIELDS(AmoebaProjectSummary, token_cost, value_attributed, unit_token_value, internal_income,
            internal_cost, total_tasks, total_successes);

struct AmoebaRoleSummary {
  std::string role_id;
  double token_cost = 0;
  int64_t leads = 0;
  int64_t won = 0;
  double revenue = 0;
  double unit_token_value = 0;  // Of its revenue and 100 for each lead.
  double internal_income = 0;
  double internal_cost = 0;
};
JSON_FIELDS(AmoebaRoleSummary, role_id, token_cost, leads, won, revenue, unit_token_value,
            internal_income, internal_cost);

struct AmoebaDrillDown {
  AmoebaProjectSummary project_summary;
  std::optional<std::vector<AmoebaRoleSummary>> roles;  // Absent without any row.
  Json tasks;  // Always null: no figures are kept per task.
};
JSON_FIELDS(AmoebaDrillDown, project_summary, roles, tasks);

AmoebaDrillDown CalcDrillDown(std::span<const model::AmoebaDailyStat> stats);

}  // namespace loom::corvane::ledger
