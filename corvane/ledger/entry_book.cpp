/*
 * Records a project's income and expenses and reports on them as lists, totals, breakdowns and
 * time series. AddEntry checks the input, stores it and reads the row back. The reports all start
 * from Within, which applies the project and the time bounds, and leave the adding up to the
 * database. Amounts are entered as positive numbers, and the type says which way the money went.
 */
#include "corvane/ledger/entry_book.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::ledger {
namespace {

using model::LedgerCategory, model::LedgerType, model::ProjectLedger;

// Counted in characters, not bytes. Longer texts are cut without an error.
constexpr size_t kMaxDescriptionChars = 512;
constexpr size_t kMaxReferenceChars = 128;

struct Granularity {
  std::string_view unit;   // Of date_trunc.
  std::string_view label;  // A to_char pattern whose text order is time order.
};
// Weeks pair the ISO year with the ISO week, so 1 January 2027 falls in 2026-53, along with the
// rest of its week. In the quarter label the quoted Q is literal and the bare one is the number,
// as in 2026-Q1.
constexpr Granularity kGranularities[] = {
    {"day", "YYYY-MM-DD"}, {"week", "IYYY-IW"}, {"month", "YYYY-MM"}, {"quarter", R"(YYYY-"Q"Q)"}};

// The filter lets one query sum both types side by side. SUM over no rows is NULL, which COALESCE
// turns into 0.
db::Sql SumOf(std::string_view type) {
  return db::Expr("COALESCE(SUM(amount) FILTER (WHERE type = ?), 0)", type);
}

// The first check that fails decides the error. An amount of 0 is refused too.
Result<void> Validate(const EntryInput& input) {
  if (!IsOneOf(input.type, {LedgerType::kIncome, LedgerType::kExpense})) {
    return AppErrorf(kErrValidation, "无效的流水类型: {}", Echoed(input.type));
  }
  if (input.amount <= 0) return AppError(kErrValidation, "金额必须大于 0");
  if (!IsOneOf(input.category,
               {LedgerCategory::kThirdParty, LedgerCategory::kPurchase, LedgerCategory::kSalary,
                LedgerCategory::kRevenue, LedgerCategory::kOther})) {
    return AppErrorf(kErrValidation, "无效的分类: {}", Echoed(input.category));
  }
  return {};
}

}  // namespace

Result<ProjectLedger> EntryBook::AddEntry(const Context& ctx, uint64_t project_id,
                                          const EntryInput& input) const {
  TRY(Validate(input));
  // Without a time of its own, the entry is dated to the present moment.
  ProjectLedger entry{.project_id = project_id,
                      .type = input.type,
                      .category = input.category,
                      .amount = input.amount,
                      .description = CutChars(input.description, kMaxDescriptionChars),
                      .reference = CutChars(input.reference, kMaxReferenceChars),
                      .occurred_at = input.occurred_at.value_or(db_.Now())};
  TRY(db_.Create(ctx, entry), "create ledger entry");
  // The column rounds the amount and the time to what it keeps.
  return TRY(db_.From<ProjectLedger>(ctx).WhereID(entry.id).First(), "read ledger entry");
}

Result<db::Paged<ProjectLedger>> EntryBook::ListEntries(const Context& ctx,
                                                        const ListQuery& query) const {
  // An empty type or category does not filter. The id orders entries of the same time, so that
  // pages do not overlap.
  return Within(ctx, query.period)
      .WhereIfSet("type = ?", query.type)
      .WhereIfSet("category = ?", query.category)
      .Order("occurred_at DESC, id DESC")
      .FindPage(query.paging);
}

Result<double> EntryBook::Total(const Context& ctx, const Period& period,
                                std::string_view type) const {
  return Within(ctx, period).Where("type = ?", type).Sum("amount");
}

Result<Summary> EntryBook::ProjectSummary(const Context& ctx, const Period& period) const {
  const db::Sql income = SumOf(LedgerType::kIncome);
  const db::Sql expense = SumOf(LedgerType::kExpense);
  // The four placeholders take whole SQL fragments, in order. The profit repeats both sums because
  // a select list cannot refer to its own aliases.
  return Within(ctx, period)
      .Select("? AS total_income, ? AS total_expense, ? - ? AS net_profit, COUNT(*) AS entry_count",
              income, expense, income, expense)
      .ScanOne<Summary>();
}

Result<std::vector<CategoryStat>> EntryBook::CategoryBreakdown(const Context& ctx,
                                                               const Period& period) const {
  // A category used for both types gives two rows, one under each. Within a type the largest total
  // comes first.
  return Within(ctx, period)
      .Select("type, category, SUM(amount) AS total, COUNT(*) AS cnt")
      .Group("type, category")
      .Order("type, total DESC")
      .Scan<CategoryStat>();
}

Result<std::vector<TimePoint>> EntryBook::TimeSeries(const Context& ctx, const Period& period,
                                                     std::string_view granularity) const {
  // An empty granularity means "day". The unit and the label sent to the database come from the
  // table, never from the caller's text.
  const auto* chosen = std::ranges::find(kGranularities, granularity.empty() ? "day" : granularity,
                                         &Granularity::unit);
  if (chosen == std::end(kGranularities)) {
    return AppErrorf(kErrValidation, "无效的时间粒度: {}（可选 day/week/month/quarter）",
                     granularity);
  }
  // Buckets are made from the entries found, so a day without entries has no point in the series.
  // Sorting the labels as text gives time order.
  return Within(ctx, period)
      .Select("to_char(date_trunc(?, occurred_at), ?) AS bucket, ? AS income, ? AS expense",
              chosen->unit, chosen->label, SumOf(LedgerType::kIncome), SumOf(LedgerType::kExpense))
      .Group("bucket")
      .Order("bucket")
      .Scan<TimePoint>();
}

// Both bounds are inclusive, and one that is not set is left out, so a bare project id covers all
// time.
db::Query<ProjectLedger> EntryBook::Within(const Context& ctx, const Period& period) const {
  return db_.From<ProjectLedger>(ctx)
      .Where("project_id = ?", period.project_id)
      .WhereIfSet("occurred_at >= ?", period.start)
      .WhereIfSet("occurred_at <= ?", period.end);
}

}  // namespace loom::corvane::ledger
