/*
 * Reports one project's unreported usage to the platform, batch by batch, and marks the rows once
 * that is done. Run claims a batch and gives it to Settle, which either sends a report and then
 * marks the rows, or marks them directly when there is nothing to bill. Sending comes before
 * marking, so a failure between the two leads to a repeated report and not to lost usage. Each
 * failure goes through BackOff, whose false travels up to Run and ends the turn. The backoff state
 * belongs to the caller and so outlasts this object.
 */
#include "corvane/service/platformlink/project_reporter.h"

#include <algorithm>
#include <utility>

#include "base/core/text.h"
#include "corvane/autoops/accounting/log_ref.h"
#include "corvane/service/platformlink/signed_report.h"

namespace loom::corvane::platformlink {
namespace {

using autoops::BillingRows;

// Bounds one turn. Rows beyond the last batch are left for a later one.
constexpr int kMaxBatchesPerPass = 20;
constexpr size_t kMaxQuotedAnswerBytes = 512;

double CostOf(const BillingRows& rows) {
  double cost = 0;
  for (const auto& row : rows) cost += row.cost;
  return cost;
}

}  // namespace

struct ProjectReporter::Batch : autoops::PlatformReportRows {
  // The base is initialized before the member, so the rows are sorted into kept and duplicates
  // before they are moved away.
  explicit Batch(BillingRows loaded)
      : PlatformReportRows(autoops::SelectPlatformReportRows(loaded)), rows(std::move(loaded)) {}

  // Takes the last row's id for the highest, so it relies on the rows being in ascending order of
  // id.
  uint64_t max_id() const { return rows.back().id; }

  BillingRows rows;  // Never empty.
};

void ProjectReporter::Run(const Context& ctx) {
  // A project that is still waiting costs no query.
  if (backoff_.IsWaiting(channel_.clock.Now())) return;
  // Each turn starts from the lowest id again, so rows that a failed turn left unmarked stay
  // within reach.
  uint64_t after_id = 0;
  for (int batches = 0; batches < kMaxBatchesPerPass && !ctx.Done(); ++batches) {
    auto rows = channel_.usage.ClaimBatch(ctx, target_.project_id, after_id);
    if (!rows) {
      BackOff(log::Level::kError, "platform billing report: load batch failed", rows.error());
      return;
    }
    // Nothing left to report counts as success and clears earlier failures.
    if (rows->empty()) return backoff_.Reset();
    const Batch batch(std::move(*rows));
    if (!Settle(ctx, batch)) return;
    // Done after each batch, so a failure later in the same turn is counted as the first one.
    backoff_.Reset();
    after_id = batch.max_id();
  }
}

// Duplicates are only logged here. They stand for the same table row as one that is kept, so
// neither their cost nor their mark is lost.
bool ProjectReporter::Settle(const Context& ctx, const Batch& batch) {
  if (!batch.duplicates.empty()) {
    log::Warn(
        "platform billing report: 批内出现同一「行唯一身份 (log_ref,id)」的重复行，"
        "已按行去重且**不标记为已上报**（这些行与其首次出现行是同一计费表行，不丢账）",
        {{"project_id", target_.project_id},
         {"batch_records", batch.rows.size()},
         {"kept_records", batch.kept.size()},
         {"dropped_by_row_identity_dedup", batch.duplicates.size()},
         {"dropped_cost", CostOf(batch.duplicates)},
         {"max_id", batch.max_id()}});
  }
  const auto report = autoops::BuildPlatformReportRequest(target_.project_id, batch.rows);
  if (!report) {
    return BackOff(log::Level::kError,
                   "platform billing report: 上报体构造失败（project_id 非平台数字契约，"
                   "ISSUE-W4-13），未标记已上报",
                   report.error(), {{"batch_records", batch.rows.size()}});
  }
  // The result has two layers: an error was handled above, and an empty value means that the batch
  // has no tokens to bill.
  return *report ? SettleByReport(ctx, batch, **report) : SettleWithoutTokens(ctx, batch);
}

bool ProjectReporter::SettleWithoutTokens(const Context& ctx, const Batch& batch) {
  log::Warn(
      "platform billing report: batch has no billable tokens, marked kept rows as reported without "
      "sending",
      {{"project_id", target_.project_id},
       {"batch_records", batch.rows.size()},
       {"marked_records", batch.kept.size()},
       {"max_id", batch.max_id()}});
  // The rows are marked although nothing was sent, since they would otherwise remain unreported
  // for good.
  if (const auto marked = Mark(ctx, batch); !marked) {
    return BackOff(log::Level::kError, "platform billing report: mark batch failed",
                   marked.error());
  }
  return true;
}

bool ProjectReporter::SettleByReport(const Context& ctx, const Batch& batch, const Report& report) {
  std::vector<log::Field> fields = {{"report_id", report.report_id},
                                    {"batch_records", batch.rows.size()},
                                    {"max_id", batch.max_id()}};
  // A failed send returns before Mark, so the rows stay unmarked for the retry.
  if (const auto sent = Send(ctx, report); !sent) {
    return BackOff(log::Level::kWarn, "platform billing report failed, will retry with backoff",
                   sent.error(), fields);
  }
  // The platform already has the report at this point. The repeat carries the same report_id, by
  // which the platform can tell that it is not new usage.
  if (const auto marked = Mark(ctx, batch); !marked) {
    fields.emplace_back("marked_records", batch.kept.size());
    return BackOff(log::Level::kError,
                   "platform billing report: batch sent but mark failed, will re-send same "
                   "report_id (platform dedups)",
                   marked.error(), fields);
  }
  fields.insert(fields.end(),
                {{"project_id", target_.project_id},
                 {"payload_records", batch.kept.size()},
                 {"dropped_by_row_identity_dedup", batch.duplicates.size()},
                 {"estimated_records", std::ranges::count_if(batch.rows, autoops::IsEstimated)},
                 {"payload_cost", CostOf(batch.kept)},
                 {"input_tokens", report.input_tokens},
                 {"output_tokens", report.output_tokens},
                 {"cache_read_tokens", report.cache_read_tokens}});
  log::Write(log::Level::kInfo, "platform billing batch reported", fields);
  return true;
}

// Each attempt is signed with the current time, so a retry does not carry an old timestamp. An
// answer with an error status becomes an error that quotes at most 512 bytes of its body, or
// nothing if the body cannot be read.
Result<void> ProjectReporter::Send(const Context& ctx, const Report& report) const {
  auto request = TRY(
      SignedReport(channel_.url, target_.project_id, target_.secret, report, channel_.clock.Now()),
      "create report request");
  auto answer = TRY(channel_.client.Open(ctx, std::move(request)), "post report");
  if (answer.ok()) return {};
  return Errorf("platform returned {}: {}", answer.status,
                Trim(answer.ReadUpTo(kMaxQuotedAnswerBytes).value_or("")));
}

Result<void> ProjectReporter::Mark(const Context& ctx, const Batch& batch) const {
  // Passes only the kept rows, as a duplicate has the same identity as one of them.
  return channel_.usage.MarkPlatformReported(ctx, target_.project_id, batch.kept,
                                             channel_.clock.Now());
}

// Takes the fields by value, so the caller's list stays as it was. Recording the failure also
// gives the time of the next try, which goes into the same log entry. The constant false lets a
// caller log, back off and end the turn in one return statement.
bool ProjectReporter::BackOff(log::Level level, std::string_view message, const Error& error,
                              std::vector<log::Field> fields) {
  fields.insert(fields.begin(), {{"error", error}, {"project_id", target_.project_id}});
  fields.emplace_back("next_retry", backoff_.Fail(channel_.clock.Now()));
  log::Write(level, message, fields);
  return false;
}

}  // namespace loom::corvane::platformlink
