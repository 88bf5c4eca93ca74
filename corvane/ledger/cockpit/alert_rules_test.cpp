/*
 * Runs the alert rules over a table of figures and compares each case's whole output as one
 * string, so a result that is missing, extra or out of order fails the case. The clock is fixed at
 * 10 March 2026, which keeps the cases that depend on dates repeatable.
 */
#include "corvane/ledger/cockpit/alert_rules.h"

#include <gtest/gtest.h>

namespace loom::corvane::ledger {
namespace {

TEST(AlertRulesTest, FireAtTheirThresholds) {
  // `fired` joins the expected results as "metric severity detail;" in rule order. The message is
  // not compared.
  struct Case {
    CockpitMetrics current;
    std::vector<CockpitMetrics> history;
    std::string fired;
  };
  // 950 of 1000 is 95 percent. The two cases that use it differ only in the date of their one
  // earlier day: 4 March, six days back, adds a second result with 4 of 10 as 40 percent, while 2
  // March, eight days back, does not.
  const CockpitMetrics spent{.budget_total = 1000, .budget_used = 950};
  const std::string nearly_gone =
      R"(budget_rate critical {"used_pct":95.0,"budget_total":1000.000000,"budget_used":950.000000};)";
  // Pairs of values pin the edges: 20 tasks warn and 21 are critical, 9 stuck warn and 10 are
  // critical, and a role at 60 percent or 12 hours stays silent.
  for (
      const auto& [current, history, fired] : std::vector<Case>{
          {{.cost = 9, .budget_used = 9, .token_p95_cost = 9}, {{.revenue = 1}}, ""},
          {{.revenue = 70},
           {{.revenue = 100}, {.revenue = 90}, {.revenue = 80}},
           R"(revenue_drop critical {"consecutive_down":3,"current_revenue":70.000000};)"},
          {{.revenue = 70},
           {{.revenue = 80}, {.revenue = 90}},
           R"(revenue_drop warn {"consecutive_down":1,"current_revenue":70.000000};)"},
          {spent, {{.date = "2026-03-02", .budget_total = 10, .budget_used = 4}}, nearly_gone},
          {spent,
           {{.date = "2026-03-04", .budget_total = 10, .budget_used = 4}},
           nearly_gone + R"(budget_rate critical {"used_pct":95.0,"prev_pct":40.0};)"},
          {{.task_pending = 20, .funnel_stuck_count = 10},
           {},
           R"(funnel_stuck critical {"stuck_count":10};task_backlog warn {"pending":20,"redo":0,"total":20};)"},
          {{.task_redo = 21, .funnel_stuck_count = 9},
           {},
           R"(funnel_stuck warn {"stuck_count":9};task_backlog critical {"pending":0,"redo":21,"total":21};)"},
          {{.token_avg_cost = 1, .token_p95_cost = 3},
           {},
           R"(token_anomaly warn {"p95_cost":3.000000,"avg_cost":1.000000,"ratio":3.000000};)"},
          {{.role_success_rate = {{"a", 60}, {"b", 59.5}},
            .role_response_hours = {{"a", 12}, {"c", 13}}},
           {},
           R"(role_sla warn {"role_id":"c","response_hours":13,"threshold":12};)"
           R"(role_sla critical {"role_id":"b","success_rate":59.5,"threshold":60};)"},
      }) {
    std::string seen;
    for (const auto& result :
         EvaluateAllAlertRules(current, history, Time::FromCivil({2026, 3, 10}))) {
      seen += fmt::format("{} {} {};", result.metric, result.severity, result.detail);
    }
    EXPECT_EQ(seen, fired);
  }
}

}  // namespace
}  // namespace loom::corvane::ledger
