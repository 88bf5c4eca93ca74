/*
 * Reads acceptance records and test runs, and applies a person's verdict to a record. Review
 * checks the record, then stamps it and, on a rejection, tries to reopen its finished task in one
 * transaction. A task whose terminal status is immutable is left as it is, and the result says so.
 * The list calls log a failed query and give empty results, whereas the single lookups and Review
 * return errors.
 */
#include "corvane/autoops/governance/acceptance/acceptance_records.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/repository/lenient_page.h"

namespace loom::corvane::autoops {
namespace {

using model::AcceptanceRecord;
using model::AutoOpsTask;
using model::HumanReviewStatus;
using model::kImmutableTerminalTaskStatuses;
using model::TestRunRecord;

// A key that parses as a nonzero number is taken as the row id, anything else as the name: "17"
// finds row 17, while "ACC-17" and "0" go through `by_name`. A name made of digits alone would
// therefore be read as an id.
template <typename R>
Result<R> Addressed(const db::Query<R>& records, std::string_view by_name, std::string_view key) {
  const uint64_t id = ParseUint(key).value_or(0);
  return (id != 0 ? records.WhereID(id) : records.Where(by_name, key)).FirstOr(Fail(kErrNotFound));
}

// The update repeats the unreviewed condition, so the database settles a race: if two people have
// both read a pending record, the first write wins and the second matches no row and is refused.
// COALESCE lets a null status count as unreviewed.
Result<void> Stamp(const Context& ctx, const db::Database& tx, const AcceptanceRecord& record) {
  const auto unreviewed = tx.From<AcceptanceRecord>(ctx).WhereID(record.id).Where(
      "COALESCE(human_status, '') IN ('', ?)", HumanReviewStatus::kPending);
  const auto rows = TRY(unreviewed.UpdateFrom(
      record, {"human_status", "human_handler", "human_reply", "resolved_at"}));
  if (rows == 0) return AppError(kErrInvalidRequest, "该验收记录已被处理，请刷新后重试");
  return {};
}

db::Query<AutoOpsTask> FinishedTask(const Context& ctx, const db::Database& tx,
                                    const AcceptanceRecord& record) {
  return tx.From<AutoOpsTask>(ctx).Where("project_id = ? AND task_id = ? AND finished",
                                         record.project_id, record.task_id);
}

// Called once the reopening update has matched nothing, to tell a task kept in its terminal status
// from one with nothing to reopen. It only reads, and never fails the review.
TaskReopen WhyNotReopened(const Context& ctx, const db::Database& tx,
                          const AcceptanceRecord& record) {
  const log::Field project_id{"project_id", record.project_id};
  const log::Field task_id{"task_id", record.task_id};
  // Nested, so that a failed read does not undo the review.
  const auto concluded = tx.Transaction(ctx, [&](const db::Database& nested) {
    return FinishedTask(ctx, nested, record)
        .Where("status IN ?", kImmutableTerminalTaskStatuses)
        .FirstOrNone();
  });
  // The update has changed no task by now, so a failed read costs only the explanation: the
  // outcome is still "kept", with "unknown" for the status.
  if (!concluded) {
    log::Warn("acceptance human reject: 终态拦停取证读失败（任务未被解档，ISSUE-W4-75 面 F-41）",
              {{"error", concluded.error()}, project_id, task_id});
    return {TaskReopen::kKeptTerminal, "unknown"};
  }
  // Reached when the task does not exist or is not marked as finished.
  if (!*concluded) {
    log::Info("acceptance human reject: task not in finished state, nothing to reopen",
              {project_id, task_id});
    return {TaskReopen::kNoAction};
  }
  const std::string& status = (*concluded)->status;
  log::Info(
      "acceptance human reject: 任务处于结论型终态，人工驳回不解档、不改计数（ISSUE-W4-75 面 F-41）",
      {project_id,
       task_id,
       {"kept_terminals", std::vector{record.task_id + "=" + status}},
       {"refused_status", model::TaskStatus::kPending}});
  return {TaskReopen::kKeptTerminal, status};
}

Result<TaskReopen> ReopenTask(const Context& ctx, const db::Database& tx,
                              const AcceptanceRecord& record) {
  if (record.task_id.empty()) return TaskReopen{TaskReopen::kNoAction};
  // Condition and change are one statement, so a task that has just reached an immutable status is
  // not reopened. Clearing `finished` also means that rejecting a second record of the same task
  // matches nothing and does not raise the count again: redo_count goes from 2 to 3, not 4.
  // COALESCE is needed because a null status would fail NOT IN and be skipped.
  const auto rows = TRY(FinishedTask(ctx, tx, record)
                            .Where("COALESCE(status, '') NOT IN ?", kImmutableTerminalTaskStatuses)
                            .Update({{"finished_at", std::nullopt},
                                     {"finished", false},
                                     {"status", model::TaskStatus::kPending},
                                     {"redo_count", db::Expr("redo_count + 1")}}));
  if (rows == 0) return WhyNotReopened(ctx, tx, record);
  log::Info("acceptance human reject: task reopened for rework",
            {{"project_id", record.project_id}, {"task_id", record.task_id}});
  return TaskReopen{TaskReopen::kReopened};
}

}  // namespace

// The id breaks ties between equal creation times, which keeps the order, and so the pages, well
// defined.
db::Query<AcceptanceRecord> AcceptanceRecords::Matching(const Context& ctx,
                                                        const AcceptanceFilter& filter) const {
  return Own<AcceptanceRecord>(ctx)
      .WhereIfSet("verdict = ?", filter.verdict)
      .WhereIfSet("task_id = ?", filter.task_id)
      .WhereIfSet("human_status = ?", filter.human_status)
      .Order("created_at DESC, id DESC");
}

db::Paged<uint64_t> AcceptanceRecords::ListIDs(const Context& ctx, const AcceptanceFilter& filter,
                                               const Paging& paging) const {
  return repository::FindPageIDsOrEmpty(
      Matching(ctx, filter), paging,
      {.count = "验收记录列表：Count 查询失败，total 将返回 0",
       .find = "ListAcceptanceRecords：Find 查询验收记录失败，返回列表为空",
       .scope = {"project_id", project_id_}});
}

// Goes from record ids to their task ids and then to the concluded ones among those. A failed read
// gives an empty list, which looks the same as no concluded task.
std::vector<std::string> AcceptanceRecords::ConcludedTasksOf(
    const Context& ctx, const std::vector<uint64_t>& ids) const {
  if (ids.empty()) return {};
  const auto task_ids =
      Own<AcceptanceRecord>(ctx).Where("id IN ?", ids).Pluck<std::string>("task_id");
  log::WarnIfFailed(task_ids, "ListAcceptanceRecords：Find 查询验收记录失败，返回列表为空",
                    {{"project_id", project_id_}});
  if (!task_ids) return {};
  return ConcludedOf(ctx, *task_ids);
}

Result<AcceptanceRecordView> AcceptanceRecords::Get(const Context& ctx,
                                                    std::string_view key) const {
  auto record = TRY(Addressed(Own<AcceptanceRecord>(ctx), "accept_id = ?", key));
  // Must run before the record is moved into the view. If the task cannot be read the flag is
  // false, and the record is still returned.
  const bool concluded = IsOneOf(record.task_id, ConcludedOf(ctx, {record.task_id}));
  return AcceptanceRecordView{std::move(record), concluded};
}

// Callers can't tell "none concluded" from a failed read except by the log, so the result suits
// display, not a decision to change a task.
std::vector<std::string> AcceptanceRecords::ConcludedOf(
    const Context& ctx, const std::vector<std::string>& task_ids) const {
  if (task_ids.empty()) return {};
  auto concluded = Own<AutoOpsTask>(ctx)
                       .Where("task_id IN ?", task_ids)
                       .Where("status IN ?", kImmutableTerminalTaskStatuses)
                       .Pluck<std::string>("task_id");
  log::WarnIfFailed(concluded,
                    "acceptance list/detail: 任务落定标志读取失败，本次按「未落定」降级"
                    "（ISSUE-W4-75 面 F-41 UI 子面）",
                    {{"project_id", project_id_}, {"task_ids", task_ids.size()}});
  return std::move(concluded).value_or(std::vector<std::string>());
}

Result<ReviewedRecord> AcceptanceRecords::Review(const Context& ctx, std::string_view key,
                                                 const HumanReview& review) const {
  auto record = TRY(Addressed(Own<AcceptanceRecord>(ctx), "accept_id = ?", key));
  // An early refusal that can name the status already given. It does not replace the condition in
  // Stamp, since another review may land between this read and the transaction.
  if (!IsOneOf(record.human_status, {"", HumanReviewStatus::kPending})) {
    return AppErrorf(kErrInvalidRequest, "该验收记录已人工处理（{}），不允许重复操作",
                     record.human_status);
  }
  // The verdict is set on the local copy first: Stamp writes these fields from it, and the caller
  // gets the same values back.
  record.human_status =
      review.approved ? HumanReviewStatus::kApproved : HumanReviewStatus::kRejected;
  record.human_handler = review.operator_name;
  record.human_reply = review.comment;
  record.resolved_at = db_.Now();

  // The stamp comes first, so a review that lost the race ends before any task is touched. An
  // error while reopening undoes the stamp too, leaving the record open to another try.
  const auto reopen = db_.Transaction(ctx, [&](const db::Database& tx) -> Result<TaskReopen> {
    TRY(Stamp(ctx, tx, record));
    if (review.approved) return TaskReopen();
    return ReopenTask(ctx, tx, record);
  });
  if (!reopen) {
    log::Error(
        "acceptance human review failed",
        {{"error", reopen.error()}, {"project_id", project_id_}, {"accept_id", record.accept_id}});
    return reopen.error();
  }
  return ReviewedRecord{record, *reopen};
}

db::Paged<uint64_t> AcceptanceRecords::ListTestRunIDs(const Context& ctx,
                                                      const TestRunFilter& filter,
                                                      const Paging& paging) const {
  const auto runs = Own<TestRunRecord>(ctx)
                        .WhereIfSet("task_id = ?", filter.task_id)
                        .WhereIfSet("passed = ?", filter.passed)
                        .Order("created_at DESC, id DESC");
  // Counted before paging, so a page of 20 out of 45 matches still reports 45. The two queries
  // fail independently: ids may come back with a total of 0, or a total with no ids.
  const auto total = runs.Count();
  log::WarnIfFailed(total, "测试运行记录：Count 查询失败，total 将返回 0",
                    {{"project_id", project_id_}});
  auto ids = runs.Page(paging.page, paging.per_page).Pluck<uint64_t>("id");
  log::WarnIfFailed(ids, "ListTestRuns：Find 查询测试运行记录失败，返回列表为空",
                    {{"project_id", project_id_}});
  return {std::move(ids).value_or(std::vector<uint64_t>()), total.value_or(0)};
}

Result<TestRunRecord> AcceptanceRecords::GetTestRunByID(const Context& ctx, uint64_t id) const {
  return Own<TestRunRecord>(ctx).WhereID(id).FirstOr(Fail(kErrNotFound));
}

// Follows the key rule of the acceptance records: "31" is a row id, other text a test_id.
Result<TestRunRecord> AcceptanceRecords::GetTestRun(const Context& ctx,
                                                    std::string_view key) const {
  return Addressed(Own<TestRunRecord>(ctx), "test_id = ?", key);
}

}  // namespace loom::corvane::autoops
