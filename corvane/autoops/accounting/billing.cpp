/*
 * Turns token counts into priced rows and sums those rows with SQL. RecordUsage is the whole path
 * of a write: it refuses negative counts, builds the row at the prices of the moment and inserts
 * it. Writers that insert rows themselves take the same two steps in the same order. The sums add
 * up the stored cost, so a change of prices leaves old rows as they were.
 */
#include "corvane/autoops/accounting/billing.h"

#include <algorithm>

#include "base/log/log.h"

namespace loom::corvane::autoops {
namespace {

using model::TokenBillingRecord;

// SUM over no rows is NULL in SQL, and COALESCE turns it into 0. The aliases match the field names
// of RoleBillingSummary.
constexpr std::string_view kSums =
    "COALESCE(SUM(cost), 0) AS total_cost, COALESCE(SUM(input_tokens), 0) AS total_input, "
    "COALESCE(SUM(output_tokens), 0) AS total_output, "
    "COALESCE(SUM(cache_read_tokens), 0) AS total_cache_read, COUNT(*) AS record_count";

BillingConfig WithDefaultPrices(BillingConfig config) {
  // Each price is filled in by itself: a list that sets the input price alone keeps it and gets
  // the other two from the default.
  for (const auto price : {&UnitPrice::input, &UnitPrice::output, &UnitPrice::cache_read}) {
    if (config.unit_price.*price <= 0) config.unit_price.*price = kDefaultUnitPrice.*price;
  }
  return config;
}

struct PricesInForce {
  UnitPrice price;
  Json snapshot;
};

PricesInForce PricesAt(Time instant, const BillingConfig& config) {
  // The snapshot has two shapes: the bare price list here, or an object with the list under
  // "unit_price" and its tier. A reader of stored rows has to handle both.
  if (!config.peak_idle_pricing) return {config.unit_price, config.unit_price};
  const bool peak = IsPeakHourBJ(instant);
  const UnitPrice& price = peak ? kPeakPrice : kIdlePrice;
  return {price, {{"unit_price", price}, {"peak_idle", true}, {"tier", peak ? "peak" : "idle"}}};
}

auto RowsOfRound(const db::Database& db, const Context& ctx, std::string_view project_id,
                 uint64_t round_id) {
  return db.From<TokenBillingRecord>(ctx).Where("project_id = ? AND round_id = ?", project_id,
                                                round_id);
}

}  // namespace

// The clock is kept by reference and must outlive this object.
Billing::Billing(db::Database db, const Clock& clock, BillingConfig config)
    : db_(std::move(db)), clock_(clock), config_(WithDefaultPrices(config)) {}

Result<void> Billing::RecordUsage(const Context& ctx, const BilledUsage& usage) {
  const auto& [payer, tokens, log_ref] = usage;
  // Comes before the insert, so a refused usage leaves no row. The call also counts and logs, so
  // it should run once per usage.
  if (RefuseNegativeTokenUsage("RecordUsageWithRole", usage)) {
    return Errorf(
        kErrNegativeTokenUsage,
        "leg=RecordUsageWithRole project={} round={} log_ref={} in={} out={} cache_read={}",
        payer.project_id, payer.round_id, log_ref, tokens.input, tokens.output, tokens.cache_read);
  }
  TokenBillingRecord row = NewBillingRecord(usage);
  TRY(db_.Create(ctx, row), "create billing record");
  log::Debug("token billing record created",
             {{"project_id", row.project_id}, {"round_id", row.round_id}, {"cost", row.cost}});
  return {};
}

Result<double> Billing::TotalSpent(const Context& ctx, std::string_view project_id) const {
  return TRY(db_.From<TokenBillingRecord>(ctx).Where("project_id = ?", project_id).Sum("cost"),
             "query total spent");
}

Result<RoundBillingSummary> Billing::SettleRound(const Context& ctx, std::string_view project_id,
                                                 uint64_t round_id) const {
  // An aggregate without GROUP BY gives one row even for a round without bills, so front() has
  // something to take. The summary is a copy and outlives the list it came from.
  auto summary =
      TRY(RowsOfRound(db_, ctx, project_id, round_id).Select(kSums).Scan<RoundBillingSummary>(),
          "settle round")
          .front();
  summary.project_id = project_id;
  summary.round_id = round_id;
  return summary;
}

Result<std::vector<RoleBillingSummary>> Billing::SettleRoundByRole(const Context& ctx,
                                                                   std::string_view project_id,
                                                                   uint64_t round_id) const {
  // Grouping changes the empty case: a round without rows gives an empty list, not a row of zeros.
  return TRY(RowsOfRound(db_, ctx, project_id, round_id)
                 .Select(fmt::format("role_id, {}", kSums))
                 .Group("role_id")
                 .Scan<RoleBillingSummary>(),
             "settle round by role");
}

bool Billing::RefuseNegativeTokenUsage(std::string_view leg, const BilledUsage& usage) {
  const auto& [payer, tokens, log_ref] = usage;
  // The smallest of the four counts decides, so a single negative one refuses the whole usage;
  // zeros pass.
  if (std::min({tokens.input, tokens.output, tokens.cache_read, tokens.cache_creation}) >= 0)
    return false;
  // The counter goes up inside this call's arguments: without the log line no refusal would be
  // counted.
  log::Warn(
      "negative_token_usage: usage 含负值，已拒绝入账（不落库、不进 cost 累加），"
      "来源多为 kestrix 会话日志被伪造/损坏或上游 usage 异常，需人工核（#179）",
      {{"leg", leg},
       {"project_id", payer.project_id},
       {"task_id", payer.task_id},
       {"role_id", payer.role_id},
       {"round_id", payer.round_id},
       {"log_ref", log_ref},
       {"input_tokens", tokens.input},
       {"output_tokens", tokens.output},
       {"cache_read_tokens", tokens.cache_read},
       {"cache_creation_tokens", tokens.cache_creation},
       {"refusals_total", ++refusals_}});
  return true;
}

TokenBillingRecord Billing::NewBillingRecord(const BilledUsage& usage) const {
  const auto& [payer, tokens, log_ref] = usage;
  // One reading of the clock serves both the price and billed_at, so a row written as the tier
  // changes can't carry the price of one side and the time of the other.
  const Time now = clock_.Now();
  const auto [price, snapshot] = PricesAt(now, config_);
  return {.project_id = payer.project_id,
          .task_id = payer.task_id,
          .round_id = payer.round_id,
          .role_id = payer.role_id,
          .log_ref = log_ref,
          .input_tokens = InputTokensOf(tokens),
          .output_tokens = tokens.output,
          .cache_read_tokens = tokens.cache_read,
          .cost = CostOf(tokens, price),
          .unit_price_snapshot = snapshot.Encode(),
          .billed_at = now};
}

}  // namespace loom::corvane::autoops
