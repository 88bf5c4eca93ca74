/*
 * Folds a batch of billing rows into one report. BuildPlatformReportRequest checks the project id
 * first, drops repeated rows, and then adds each kept row to the totals, to the period and to the
 * item of its task, round and role. The report id is a digest over the rows, so it does not depend
 * on when or by whom the report is built. The functions share no state; what ties them together is
 * the row key, which decides both what counts as a repeat and what goes into the id.
 */
#include "corvane/autoops/accounting/platform_report.h"

#include <algorithm>
#include <set>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "corvane/autoops/accounting/log_ref.h"

namespace loom::corvane::autoops {
namespace {

using model::TokenBillingRecord;
using protocol::PlatformReportItem;
using protocol::PlatformReportRequest;

constexpr size_t kReportIDDigits = 32;

void AddTokens(auto& sum, const TokenBillingRecord& row) {
  sum.input_tokens += row.input_tokens;
  sum.output_tokens += row.output_tokens;
  sum.cache_read_tokens += row.cache_read_tokens;
}

void WidenPeriod(PlatformReportRequest& report, const TokenBillingRecord& row) {
  const Time time = row.billed_at.IsZero() ? row.created_at : row.billed_at;
  // A row without any time still counts its tokens but leaves the period as it is.
  if (time.IsZero()) return;
  // A zero start means that none is set yet, so it must not take part in the minimum.
  report.report_from = report.report_from.IsZero() ? time : std::min(report.report_from, time);
  report.report_to = std::max(report.report_to, time);
}

// Finds the row's item or appends a new one. Use the reference before the next call, since
// appending may move the items.
PlatformReportItem& ItemFor(PlatformReportRequest& report, const TokenBillingRecord& row) {
  const std::string round_id = std::to_string(row.round_id);
  const auto found = std::ranges::find_if(report.items, [&](const PlatformReportItem& item) {
    return item.task_id == row.task_id && item.round_id == round_id && item.role_id == row.role_id;
  });
  if (found != report.items.end()) return *found;
  report.items.push_back({.task_id = row.task_id, .round_id = round_id, .role_id = row.role_id});
  return report.items.back();
}

}  // namespace

Result<uint32_t> ParsePlatformProjectID(std::string_view project_id) {
  const auto number = ParseUint(Trim(project_id));
  if (!number) return Error("invalid syntax");
  // Must come before the cast, which would silently cut off the higher bits.
  if (*number > protocol::kMaxReportedProjectID) return Error("value out of range");
  return static_cast<uint32_t>(*number);
}

std::string PlatformReportRowKey(const TokenBillingRecord& row) {
  // The zero byte keeps the parts apart: reference "a1" with id 2 and "a" with id 12 would
  // otherwise both read "a12".
  return row.id == 0 ? row.log_ref : row.log_ref + '\0' + std::to_string(row.id);
}

PlatformReportRows SelectPlatformReportRows(const BillingRows& rows) {
  PlatformReportRows selected;
  std::set<std::string> seen;
  for (const TokenBillingRecord& row : rows) {
    const std::string key = PlatformReportRowKey(row);
    // A row with neither id nor reference cannot be recognised again, so it is kept each time.
    const bool is_new = key.empty() || seen.insert(key).second;
    (is_new ? selected.kept : selected.duplicates).push_back(row);
  }
  return selected;
}

std::string PlatformReportID(std::string_view project_id, const BillingRows& rows) {
  std::vector<std::string> lines;
  for (const TokenBillingRecord& row : rows) {
    // The creation time tells rows apart when a database hands out the same id twice.
    lines.push_back(PlatformReportRowKey(row) + '\0' + std::to_string(row.created_at.UnixMicro()));
  }
  // Sorting makes the digest independent of the order of the rows.
  std::ranges::sort(lines);
  const std::string digest = crypto::Sha256Hex(std::string(project_id) + '\0' + Join(lines, "\n"));
  return "tok:" + digest.substr(0, kReportIDDigits);
}

Result<std::optional<PlatformReportRequest>> BuildPlatformReportRequest(std::string_view project_id,
                                                                        const BillingRows& rows) {
  PlatformReportRequest report;
  report.project_id =
      TRY(ParsePlatformProjectID(project_id),
          "平台上报要求数字 project_id（契约见 PlatformReportRequest.ProjectID），当前目标 {} 非法",
          Quote(project_id));
  const PlatformReportRows selected = SelectPlatformReportRows(rows);
  for (const TokenBillingRecord& row : selected.kept) {
    WidenPeriod(report, row);
    AddTokens(report, row);
    PlatformReportItem& item = ItemFor(report, row);
    AddTokens(item, row);
    // One estimated row marks the whole item as estimated, whatever rows follow.
    item.estimated = item.estimated || IsEstimated(row);
  }
  if (report.input_tokens == 0 && report.output_tokens == 0 && report.cache_read_tokens == 0) {
    return std::optional<PlatformReportRequest>();
  }
  // Covers all rows passed in, repeats included, and not just the kept ones.
  report.report_id = PlatformReportID(project_id, rows);
  return std::optional(std::move(report));
}

}  // namespace loom::corvane::autoops
