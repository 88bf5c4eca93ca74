/*
 * Keeps each attempt to build a session's project as a change-log row and reads the rows back, so
 * that a later build can reuse earlier work. The reason column holds the outcome, either the fixed
 * success word or a kind with its cause; the detail column holds JSON. The keys RecordTasks writes
 * are the ones the readers look up, so both sides must change together. Writes go through Record,
 * and reads go through NewestFirst and Read.
 */
#include "corvane/onboard/build_trace.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"

namespace loom::corvane::onboard {
namespace {

using model::ChangeLog;

constexpr auto kEntityType = "onboard";
constexpr auto kAction = "build_tasks";
// LatestSuccess compares the whole reason with this word. A setback's reason always contains ": ",
// so it can never be taken for a success.
constexpr auto kSucceeded = "ok";

// Keeps the reason to one line of limited length. RecordTasks also stores the uncut cause in the
// detail, under "error".
std::string CompactReason(std::string_view text) {
  constexpr size_t kMaxChars = 160;
  return CutChars(Trim(ReplaceAll(text, "\n", " ")), kMaxChars, "...");
}

std::vector<std::string> TaskIDsOf(const Json& detail) {
  std::vector<std::string> ids = detail["task_ids"].Strings();
  std::erase(ids, "");
  return ids;
}

}  // namespace

void BuildTrace::RecordTasks(const Context& ctx, const BuildReport& report,
                             const std::vector<agent::SubTaskDef>& sub_tasks,
                             const Result<void>& inserted) const {
  // The sub-tasks are stored whether or not the insert worked, so LatestPlan can hand the same
  // plan to a retry after a failed insert.
  Json detail{{"task_count", report.task_count},
              {"task_ids", report.task_ids},
              {"phase", report.phase},
              {"sub_tasks", sub_tasks}};
  if (inserted) {
    Record(ctx, kSucceeded, detail.Set("summary", report.summary_saved));
  } else {
    const std::string& cause = inserted.error().text();
    RecordSetback(ctx, "persist_failed", cause, detail.Set("error", cause));
  }
}

void BuildTrace::RecordSetback(const Context& ctx, std::string_view kind, std::string_view cause,
                               const Json& detail) const {
  // Kind "persist_failed" with the cause "disk\nfull" gives "persist_failed: disk full".
  Record(ctx, fmt::format("{}: {}", kind, CompactReason(cause)), detail);
}

std::optional<BuildReport> BuildTrace::LatestSuccess(const Context& ctx) const {
  const auto successes = Read(NewestFirst(ctx).Where("reason = ?", kSucceeded).Limit(1),
                              "onboard: 建项留痕查询失败，按未建项处理");
  if (successes.empty()) return std::nullopt;
  const Json detail = Json::ParseOrNull(successes.front().detail);
  // An unreadable detail does not cancel the success: the row itself proves it, so a report marked
  // idempotent is still returned.
  if (!detail.IsObject()) {
    log::Warn("onboard: 建项留痕解析失败，按无 detail 处理", {{"session_id", session_id_}});
  }
  return BuildReport{.project_id = project_id_,
                     .summary_saved = detail["summary"].Bool(),
                     .task_count = detail["task_count"].Int(),
                     .task_ids = TaskIDsOf(detail),
                     .phase = detail["phase"].String(),
                     .idempotent = true};
}

std::optional<agent::DecomposeResult> BuildTrace::LatestPlan(const Context& ctx) const {
  for (const ChangeLog& attempt :
       Read(NewestFirst(ctx), "onboard: 建项留痕查询失败，按无留痕处理（重试将重新拆解）")) {
    // A detail that does not decode gives an empty plan and is passed over, as are setbacks
    // recorded without sub-tasks. The outcome is not looked at, so a failed attempt can supply the
    // plan.
    auto plan = json::DecodeOr<agent::DecomposeResult>(attempt.detail);
    if (!plan.sub_tasks.empty()) return plan;
  }
  return std::nullopt;
}

// Attempts of every outcome are gathered, failed ones included, with the newest attempt's ids
// first.
std::vector<std::string> BuildTrace::LandedTaskIDs(const Context& ctx) const {
  std::vector<std::string> ids;
  for (const ChangeLog& attempt :
       Read(NewestFirst(ctx), "onboard: 建项留痕汇总失败，按无历史处理（可能重复建项）")) {
    std::ranges::move(TaskIDsOf(Json::ParseOrNull(attempt.detail)), std::back_inserter(ids));
  }
  return ids;
}

void BuildTrace::Record(const Context& ctx, std::string reason, const Json& detail) const {
  if (project_id_.empty()) return;
  ChangeLog attempt{.project_id = project_id_,
                    .entity_type = kEntityType,
                    .entity_id = session_id_,
                    .action = kAction,
                    .detail = detail.Encode(),
                    .reason = std::move(reason),
                    .operator_ = "onboard"};
  // A failed write is just logged, so it cannot turn a finished build into a failed one.
  log::WarnIfFailed(db_.Create(ctx.Detached(), attempt), "onboard: 建项留痕写入失败",
                    {{"session_id", session_id_}});
}

// The readers rely on this order: LatestSuccess takes the first row, and LatestPlan the first one
// that has sub-tasks.
db::Query<ChangeLog> BuildTrace::NewestFirst(const Context& ctx) const {
  return db_.From<ChangeLog>(ctx)
      .Where("entity_type = ? AND entity_id = ? AND action = ?", kEntityType, session_id_, kAction)
      .Order("id DESC");
}

// A failed query looks the same to the caller as a session without attempts. The warning therefore
// comes from the caller and says what that assumption leads to.
std::vector<ChangeLog> BuildTrace::Read(const db::Query<ChangeLog>& attempts,
                                        std::string_view warning) const {
  auto rows = attempts.Find();
  if (!log::WarnIfFailed(rows, warning, {{"session_id", session_id_}})) return {};
  return *std::move(rows);
}

}  // namespace loom::corvane::onboard
