/*
 * Computes figures over all tenants with aggregate queries. The dashboard and the token overview
 * put 0 in place of a failed query, so one broken figure does not hide the rest, while the ranking
 * and the drift report pass the error on. Money spent comes from the transaction journal and
 * tokens from the prompt audit log, so the two can differ in what they cover.
 */
#include "platform/service/admin/analytics_service.h"

#include <algorithm>

#include "base/core/number.h"
#include "base/core/text.h"
#include "platform/errors/errors.h"
#include "platform/model/company.h"
#include "platform/model/instance.h"
#include "platform/model/project.h"
#include "platform/model/report.h"
#include "platform/model/user.h"
#include "platform/model/wallet.h"

namespace loom::platform::service {
namespace {

using model::PlatformTransaction, model::Project, model::PromptAuditLog, model::TransactionType;

// An instance counts as healthy only if it sent a healthy beat within this time.
constexpr Duration kHealthyFor = 5min;
constexpr int64_t kDefaultStatRows = 10;
// A larger request falls back to the default and is not cut to this maximum: 100 stays 100, but
// 101 gives 10 rows.
constexpr int64_t kMaxStatRows = 100;

// The full join keeps projects that appear on one side only, and COALESCE turns the absent side
// into 0. With 12 used and 10 settled, diff is 2; with no budget and 5 settled, it is -5 and
// missing_row is true. False sorts before true, which puts the projects without a budget last. The
// parameters are the report status, then the tolerance.
constexpr std::string_view kDriftQuery = R"(
    WITH budgets AS (SELECT * FROM project_budgets WHERE deleted_at IS NULL),
         paid AS (SELECT project_id, SUM(cost) AS cost FROM token_billing_reports
                  WHERE status = ? AND deleted_at IS NULL GROUP BY project_id),
         drift AS (SELECT project_id, COALESCE(total_budget, 0) AS total_budget,
                          COALESCE(used_amount, 0) AS used_amount, COALESCE(cost, 0) AS settled,
                          COALESCE(used_amount, 0) - COALESCE(cost, 0) AS diff,
                          budgets.id IS NULL AS missing_row
                   FROM budgets FULL JOIN paid USING (project_id))
    SELECT * FROM drift WHERE ABS(diff) > ? ORDER BY missing_row, ABS(diff) DESC, project_id)";

// An empty status counts all rows.
template <db::Record R>
int64_t CountOrZero(const db::Query<R>& rows, std::string_view status = "") {
  return rows.WhereIfSet("status = ?", status).Count().value_or(0);
}

double Percent(auto part, auto whole) {
  // An empty whole gives 0 instead of a division by zero. The casts prevent integer division: 3 of
  // 4 is 75, not 0.
  return whole > 0 ? 100 * static_cast<double>(part) / static_cast<double>(whole) : 0;
}

int64_t TokensOf(const db::Query<PromptAuditLog>& prompts) {
  return prompts.Sum<int64_t>("tokens").value_or(0);
}

double SpentOf(const db::Query<PlatformTransaction>& lines) {
  // Spending is stored as negative amounts and returned as a positive sum: -2.5 and -1.5 give 4.
  return lines.Where("type = ? AND amount < 0", TransactionType::kConsume)
      .Sum("-amount")
      .value_or(0);
}

int64_t CountHealthyInstances(const Context& ctx, const db::Database& db) {
  const auto beats = db.From<model::InstanceHeartbeat>(ctx).Where(
      "reported_at >= ? AND status = ?", db.Now() - kHealthyFor, model::Health::kHealthy);
  // DISTINCT, since one instance can report many times within the window.
  return beats.Aggregate<int64_t>("COUNT(DISTINCT instance_id)").value_or(0);
}

// A label stays an id when its record is gone.
template <db::Record R>
void LabelWithNames(std::vector<TokenStatRow>& rows, const db::Query<R>& records) {
  for (TokenStatRow& row : rows) {
    const auto id = ParseUint(row.label);
    // An absent record yields an empty name, so the id remains. Each row costs a query, which the
    // row limit keeps within bounds.
    if (id) row.label = FirstNonEmpty({FindOrEmpty(records.WhereID(*id)).name, row.label});
  }
}

}  // namespace

GlobalDashboard AnalyticsService::GetGlobalDashboard(const Context& ctx,
                                                     int64_t online_ws_clients) const {
  // These base queries are used for several figures; each condition added below yields a query of
  // its own.
  const auto projects = db_.From<Project>(ctx);
  const auto journal = db_.From<PlatformTransaction>(ctx);
  const auto steps = db_.From<model::ProvisionLog>(ctx);
  const auto budgets = db_.From<model::ProjectBudget>(ctx);
  const int64_t instances = CountOrZero(db_.From<model::Instance>(ctx));
  const int64_t healthy = CountHealthyInstances(ctx, db_);
  // The figures come from separate queries, not from one snapshot, so they may disagree slightly
  // while data changes. With 10 instances of which 7 are healthy, 3 are abnormal.
  return {
      .total_users = CountOrZero(db_.From<model::User>(ctx), model::UserStatus::kActive),
      .total_companies = CountOrZero(db_.From<model::Company>(ctx)),
      .total_projects = CountOrZero(projects),
      .active_projects = CountOrZero(projects, model::ProjectStatus::kRunning),
      .total_instances = instances,
      .healthy_instances = healthy,
      .abnormal_instances = instances > 0 ? instances - healthy : 0,
      .total_recharge =
          journal.Where("type = ?", TransactionType::kRecharge).Sum("amount").value_or(0),
      .total_consume = SpentOf(journal),
      .total_tokens = TokensOf(db_.From<PromptAuditLog>(ctx)),
      .agent_success_rate =
          Percent(CountOrZero(steps, model::StepStatus::kSuccess), CountOrZero(steps)),
      .pending_tasks = CountOrZero(projects, model::ProjectStatus::kProvisioning),
      .budget_burn_rate =
          Percent(budgets.Sum("used_amount").value_or(0), budgets.Sum("total_budget").value_or(0)),
      .online_ws_clients = online_ws_clients,
  };
}

TokenTotals AnalyticsService::TokenOverview(const Context& ctx, const TimeRange& period) const {
  const auto lines =
      db_.From<PlatformTransaction>(ctx).Where("category = ?", model::SpendingCategory::kToken);
  // The period limits both sums, but only the amount is narrowed to the token category.
  return {.total_tokens = TokensOf(period.Apply(db_.From<PromptAuditLog>(ctx))),
          .total_amount = SpentOf(period.Apply(lines))};
}

Result<std::vector<TokenStatRow>> AnalyticsService::TokenStatsByDim(const Context& ctx,
                                                                    std::string_view dimension,
                                                                    const TimeRange& period,
                                                                    int64_t limit) const {
  // The column name is formatted into the SQL text and cannot be bound as a value, so only names
  // from this fixed table may reach it.
  static const std::map<std::string_view, std::string_view> kColumns = {
      {"model", "model"}, {"user", "user_id"}, {"project", "project_id"}};
  const auto column = kColumns.find(dimension);
  if (column == kColumns.end()) return Fail(kErrInvalidRequest);

  // The casts fit the columns to TokenStatRow: ids become text labels, and the sum becomes a
  // 64-bit integer. The limit applies after sorting, so the largest groups remain.
  const auto groups =
      period.Apply(db_.From<PromptAuditLog>(ctx))
          .Select(fmt::format("{}::text AS label, COALESCE(SUM(tokens), 0)::bigint AS tokens",
                              column->second))
          .Group(column->second)
          .Order("tokens DESC")
          .Limit(limit < 1 || limit > kMaxStatRows ? kDefaultStatRows : limit);
  auto rows = TRY(groups.Scan<TokenStatRow>());
  // Model labels are already readable; only ids are replaced.
  if (dimension == "user") LabelWithNames(rows, db_.From<model::User>(ctx));
  if (dimension == "project") LabelWithNames(rows, db_.From<Project>(ctx));
  return rows;
}

Result<std::vector<BudgetDriftItem>> AnalyticsService::BudgetDrift(const Context& ctx,
                                                                   double tolerance) const {
  // A negative tolerance would let even projects without any difference through, so it is raised
  // to 0, which lists every project that differs at all.
  return db_.Scan<BudgetDriftItem>(ctx, kDriftQuery, model::ReportStatus::kSettled,
                                   std::max(tolerance, 0.0));
}

}  // namespace loom::platform::service
