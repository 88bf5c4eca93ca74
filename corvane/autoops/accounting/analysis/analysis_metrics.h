// The figures behind an operations report. Money is in yuan, and rates are fractions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corvane/autoops/accounting/spend.h"
#include "corvane/autoops/project_rows.h"

namespace loom::corvane::autoops {

// Both ends belong to it.
struct AnalysisWindow {
  Time start;
  Time end;
};

struct SpendStats : Spend {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  std::map<std::string, double> by_role;
};
JSON_FIELDS(SpendStats, JSON_BASE(Spend), input_tokens, output_tokens, cache_read_tokens, by_role);

struct RevenueStats {
  double total_income = 0;
  std::map<std::string, double> by_source;  // By the ledger's category.
};
JSON_FIELDS(RevenueStats, total_income, by_source);

struct EconomyStats {
  double roi = 0;
  double cost_rate = 0;  // Of the income.
  double total_cost = 0;
  double unit_token_value = 0;  // The income for a thousand input tokens.
};
JSON_FIELDS(EconomyStats, roi, cost_rate, total_cost, unit_token_value);

// Tasks and human nodes are counted whatever the window.
struct EfficiencyStats {
  int64_t task_total = 0;
  int64_t task_completed = 0;
  int64_t task_failed = 0;
  double completion_rate = 0;
  double avg_rounds = 0;       // For a completed task.
  double avg_elapsed_sec = 0;  // Of a round.
  int64_t review_count = 0;
  int64_t free_count = 0;
  int64_t pending_human_task = 0;
  int64_t round_count = 0;  // Not part of the JSON form.
};
JSON_FIELDS(EfficiencyStats, task_total, task_completed, task_failed, completion_rate, avg_rounds,
            avg_elapsed_sec, review_count, free_count, pending_human_task);

// A day on which something was billed.
struct TrendPoint {
  std::string date;
  double token_cost = 0;
  double income = 0;
  int64_t rounds = 0;
  int64_t finished = 0;
};
JSON_FIELDS(TrendPoint, date, token_cost, income, rounds, finished);

struct AnalysisMetrics {
  SpendStats spend;
  RevenueStats revenue;
  EconomyStats economy;
  EfficiencyStats efficiency;
  std::vector<TrendPoint> trends;
};
JSON_FIELDS(AnalysisMetrics, spend, revenue, economy, efficiency, trends);

// Fails only when the spend cannot be read; any other figure is then 0 or empty.
Result<AnalysisMetrics> CollectMetrics(const ProjectRows& rows, const AnalysisWindow& window);

}  // namespace loom::corvane::autoops
