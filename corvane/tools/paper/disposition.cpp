/*
 * Decides whether one market of a paper settlement is settled or skipped. Of tests the row fact by
 * fact and returns at the first one that is missing, so the reason code names the earliest gap.
 * The JSON for the model starts with the condition and status and then gains either a skip reason
 * or the settlement details. Only a row that passes every test carries a resolution.
 */
#include "corvane/tools/paper/disposition.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "corvane/tools/arguments/arguments.h"

namespace loom::corvane::tools {
namespace {

// Payouts come in millionths of a dollar per share.
constexpr double kPayoutScale = 1'000'000;

// Leaves the resolution unset, which is what marks a skip for the caller.
Disposition Skip(Json shown, std::string_view reason, std::string_view detail = {}) {
  shown.Set("action", "skip").Set("reason", reason);
  if (!detail.empty()) shown.Set("detail", detail);
  return {.shown = std::move(shown)};
}

// Takes RFC 3339 first, then positive Unix seconds such as "1700000000". Zero, negative or
// unreadable text gives no time, which does not stop the settlement.
std::optional<Time> ResolveTime(const std::string& text) {
  if (const auto time = Time::ParseRfc3339(text)) return *time;
  if (const int64_t seconds = ParseInt(text).value_or(0); seconds > 0)
    return Time::FromUnix(seconds);
  return std::nullopt;
}

// Its failure is the detail of the skip.
Result<paper::PricesByToken> ReadPayouts(const Json& payouts) {
  // One unreadable payout fails the whole map, so a market is not settled in part. A value of
  // 500000 becomes 0.5 dollars per share.
  paper::PricesByToken per_share;
  for (const auto& [token, value] : payouts.members()) {
    const auto payout = value.LenientDouble();
    if (!payout) return Errorf("token_id={} value={}", token, ArgText(value));
    per_share[Trim(token)] = *payout / kPayoutScale;
  }
  return per_share;
}

// An array holds payouts without token ids, so they cannot be matched to tokens from this row
// alone.
Disposition SkipShape(Json shown, const Json& payouts) {
  if (payouts.IsArray()) {
    return Skip(
        std::move(shown), "payouts_array_shape_unsupported",
        fmt::format("数组长度={}，需 get_market 才能与 outcome token 对齐（本批禁 DDL/禁额外取数）",
                    payouts.size()));
  }
  const auto* scalar = payouts.IsNumber() ? "number" : "bool";
  return Skip(std::move(shown), "payouts_shape_unknown", payouts.IsString() ? "string" : scalar);
}

}  // namespace

Disposition Disposition::Of(const connector::market::ResolutionRow& row) {
  const std::string condition = Trim(row.condition_id);
  if (condition.empty()) return Skip({}, "response_row_without_condition_id");
  const std::string status = Trim(row.status);
  Json shown{{"condition_id", condition}, {"status", status}};
  // The flag and the status must agree; either one alone is not enough.
  if (!row.resolved || status != "resolved") return Skip(shown, "not_resolved");
  if (row.payouts.IsNull()) return Skip(shown, "payouts_absent");
  if (IsBlank(row.transaction_hash)) return Skip(shown, "no_resolution_ref");
  if (!row.payouts.IsObject()) return SkipShape(shown, row.payouts);
  if (row.payouts.empty()) return Skip(shown, "payouts_empty");
  auto payouts =
      TRY_OR(ReadPayouts(row.payouts), Skip(shown, "payout_value_unparsable", error.text()));

  // The log index is added when there is one: hash "0xab" with index 7 gives "0xab:7".
  std::string ref = Trim(row.transaction_hash);
  if (!IsBlank(row.log_index)) ref += ":" + Trim(row.log_index);
  shown.Merge({{"action", "settle"}, {"resolution_ref", ref}, {"payout_tokens", payouts.size()}});
  return {shown, paper::PaperResolution{condition, std::move(payouts),
                                        ResolveTime(Trim(row.resolved_at)), ref}};
}

Disposition Disposition::Unanswered(std::string_view condition_id) {
  return Skip({{"condition_id", condition_id}}, "not_in_resolution_response");
}

}  // namespace loom::corvane::tools
