/*
 * Keeps each research request as a row and does the work in background jobs, with the row as the
 * state that requests and jobs share. Start stores the row first and only then spawns a job, which
 * moves the row on by conditional updates. Converting and cancelling lock the row in a
 * transaction, check its project and status, and write before the lock is released. At start-up,
 * rows left behind by an earlier process are marked failed, since no job will take them up again.
 */
#include "corvane/service/research/deep_research_service.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "base/os/heap.h"
#include "corvane/autoops/tasks/follow_up.h"
#include "corvane/repository/deep_research.h"
#include "corvane/service/research/job.h"

namespace loom::corvane::research {
namespace {

using model::DeepResearchTask, model::ResearchStatus, repository::DeepResearchRepository;

constexpr int64_t kDefaultDepth = 3;
constexpr int64_t kMaxDepth = 8;
constexpr size_t kLongList = size_t{1} << 20;  // bytes of its text

// The row lock lasts until the transaction ends, so `tx` must be the transaction in which the
// caller also writes. Otherwise the status it checked could change before its update.
Result<DeepResearchTask> LockOwnTask(const Context& ctx, const db::Database& tx,
                                     std::string_view project_id, std::string_view task_id) {
  auto task = TRY(tx.From<DeepResearchTask>(ctx).Where("task_id = ?", task_id).ForUpdate().First(),
                  "研究任务不存在");
  if (task.project_id != project_id) return Errorf("研究任务不属于当前项目");
  return task;
}

// Looks at no status itself: Cancel checks it under the lock first, and RecoverInterrupted relies
// on its list. Given a transaction's handle, it writes within that transaction.
Result<void> MarkFailed(const Context& ctx, const db::Database& db, std::string_view task_id,
                        std::string_view reason) {
  return DeepResearchRepository(db).UpdateTask(
      ctx, task_id, {{"status", ResearchStatus::kFailed}, {"error_msg", reason}});
}

}  // namespace

Result<DeepResearchTask> DeepResearchService::Start(const Context& ctx, std::string_view project_id,
                                                    StartResearchRequest request) {
  if (IsBlank(request.topic)) return Errorf("研究主题不能为空");
  // A depth of 0 or -2 becomes 3, 5 stays 5, and 20 is cut to 8. An absent list is stored as JSON
  // null, which stays distinct from an empty array.
  DeepResearchTask task{
      .project_id = std::string(project_id),
      .company_id = request.company_id,
      .topic = Trim(request.topic),
      .kb_ids = request.kb_ids ? std::move(*request.kb_ids).Take() : "null",
      .use_rag = request.use_rag,
      .use_web_search = request.use_web_search,
      .depth = request.depth <= 0 ? kDefaultDepth : std::min(request.depth, kMaxDepth)};
  const uint64_t sent = task.topic.size() + task.kb_ids.size();
  // The row must exist before the job is spawned: a job whose first update matches no row ends at
  // once. The copy for the job is also taken after this, as the job finds its row by the task's
  // id.
  TRY(rows_.Keep(ctx.Detached(), task.project_id, sent,
                 [&] { return DeepResearchRepository(db_).CreateTask(ctx.Detached(), task); }),
      "创建研究任务失败");
  // Reading and storing a long list leaves much of the heap free, which would otherwise stay the
  // engine's.
  if (task.kb_ids.size() > kLongList) os::GiveBackFreeMemory();
  // The job has the bases it searches read from the row, so that a long list is not held once
  // more for it while the request is answered.
  std::string kb_ids = std::exchange(task.kb_ids, {});
  DeepResearchTask job_task = task;
  task.kb_ids = std::move(kb_ids);
  // The job runs on the group's context, not the request's, so it outlives the answer. It captures
  // `this`, so the service must outlive its jobs.
  jobs_.Spawn([this, job_task = std::move(job_task), convert = request.as_autoops_task](
                  const Context& job) mutable { Run(job, std::move(job_task), convert); });
  return task;
}

void DeepResearchService::Run(const Context& ctx, DeepResearchTask task, bool then_convert) const {
  // Copied because the task is moved into the job on the next line, while the conversion still
  // needs both ids.
  const std::string project_id = task.project_id, task_id = task.task_id;
  if (!Job(ctx, db_, author_, gatherer_, std::move(task)).Run() || !then_convert) return;
  log::WarnIfFailed(ConvertToTask(ctx, project_id, task_id),
                    "deep research: auto convert to auto-ops failed", {{"task_id", task_id}});
}

// Two conversions at once are put in order by the row lock: the second waits, then finds the id
// that the first stored and is refused.
Result<std::string> DeepResearchService::ConvertToTask(const Context& ctx,
                                                       std::string_view project_id,
                                                       std::string_view task_id) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<std::string> {
    const auto task = TRY(LockOwnTask(ctx, tx, project_id, task_id));
    if (!task.auto_ops_task_id.empty()) {
      return Errorf("已转换为 auto-ops 任务（{}），请勿重复转换", task.auto_ops_task_id);
    }
    if (task.status != ResearchStatus::kDone) return Errorf("研究任务尚未完成，无法转换");

    const autoops::FollowUp work{"深度研究：" + task.topic, task.topic,
                                 "根据深度研究报告结论，落地相关行动并交付成果"};
    // Both writes go through `tx`, so that a follow-up task does not remain without its id on the
    // research row, which would let it be converted again.
    std::string id = TRY(autoops::CreateFollowUpTask(ctx, tx, project_id, work)).task_id;
    TRY(DeepResearchRepository(tx).UpdateTask(ctx, task_id, {{"auto_ops_task_id", id}}),
        "deep research: update auto_ops_task_id failed");
    return id;
  });
}

// Sends the job no signal. The job notices at its next update, which skips ended rows and so
// matches none. If the job finishes first, the check below sees the done status and refuses.
Result<void> DeepResearchService::Cancel(const Context& ctx, std::string_view project_id,
                                         std::string_view task_id) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    const auto task = TRY(LockOwnTask(ctx, tx, project_id, task_id));
    if (IsOneOf(task.status, {ResearchStatus::kDone, ResearchStatus::kFailed})) {
      return Errorf("任务已结束（{}），无法取消", task.status);
    }
    return MarkFailed(ctx, tx, task_id, "任务已手动取消");
  });
}

void DeepResearchService::RecoverInterrupted(const Context& ctx) const {
  const auto tasks = DeepResearchRepository(db_).ListInterrupted(ctx);
  if (!log::ErrorIfFailed(tasks, "deep research: list interrupted failed") || tasks->empty())
    return;
  // A row that cannot be updated is logged, and the loop goes on with the others.
  for (const DeepResearchTask& task : *tasks) {
    log::ErrorIfFailed(MarkFailed(ctx, db_, task.task_id, "服务重启，任务中断"),
                       "deep research: mark interrupted failed", {{"task_id", task.task_id}});
  }
  log::Info("deep research: recovered interrupted tasks", {{"count", tasks->size()}});
}

}  // namespace loom::corvane::research
