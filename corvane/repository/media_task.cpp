/*
 * Stores media generation tasks and follows them to their end, looking them up by the provider's
 * task id within a project. Setting done_at freezes a task: later status updates no longer match
 * it, and a cost can then be filled in only if it succeeded.
 */
#include "corvane/repository/media_task.h"

#include <algorithm>

#include "base/log/log.h"

namespace loom::corvane::repository {
namespace {

using model::MediaTask;

constexpr int64_t kDefaultListLimit = 100;
constexpr int64_t kMaxListLimit = 500;

}  // namespace

db::Query<MediaTask> MediaTaskRepository::ByProviderTask(const Context& ctx,
                                                         std::string_view project_id,
                                                         std::string_view provider_task_id) const {
  return db_.From<MediaTask>(ctx).Where("provider_task_id = ? AND project_id = ?", provider_task_id,
                                        project_id);
}

Result<void> MediaTaskRepository::Create(const Context& ctx, MediaTask& task) const {
  // A task without an id is skipped, and the caller still gets success.
  if (task.task_id.empty()) return {};
  if (task.usage_units <= 0) task.usage_units = 1;
  // A task may be stored already finished; it then needs its end time at once, or later updates
  // could still change it.
  if (model::IsTerminalMediaStatus(task.status) && !task.done_at) task.done_at = db_.Now();
  TRY(db_.CreateIfAbsent(ctx, task, {"task_id"}));
  return {};
}

Result<std::optional<MediaTask>> MediaTaskRepository::GetByProviderTask(
    const Context& ctx, std::string_view project_id, std::string_view provider_task_id) const {
  if (provider_task_id.empty()) return std::optional<MediaTask>();
  return ByProviderTask(ctx, project_id, provider_task_id).FirstOrNone();
}

db::Query<MediaTask> MediaTaskRepository::ListByProject(const Context& ctx,
                                                        std::string_view project_id,
                                                        std::string_view task_type,
                                                        int64_t limit) const {
  // A limit of 0 gives 100 rows, 50 gives 50, and 900 is cut to 500.
  return db_.From<MediaTask>(ctx)
      .Where("project_id = ?", project_id)
      .WhereIfSet("task_type = ?", task_type)
      .Order("id DESC")
      .Limit(limit <= 0 ? kDefaultListLimit : std::min(limit, kMaxListLimit));
}

Result<void> MediaTaskRepository::UpdateStatus(const Context& ctx, std::string_view project_id,
                                               std::string_view provider_task_id,
                                               const MediaStatusUpdate& update) const {
  if (provider_task_id.empty() || update.status.empty()) return {};
  db::Assignments changes = {{"status", update.status}};
  // Empty fields are left out, so an update without a path or an error keeps the stored one.
  if (!update.product_path.empty()) changes.push_back({"product_path", update.product_path});
  if (!update.error.empty()) changes.push_back({"error", update.error});
  if (model::IsTerminalMediaStatus(update.status)) changes.push_back({"done_at", db_.Now()});
  // The conditions are part of the update itself, so a late report cannot reopen a finished task.
  // A repeat of the current status writes nothing.
  TRY(ByProviderTask(ctx, project_id, provider_task_id)
          .Where("done_at IS NULL AND status <> ?", update.status)
          .Update(changes));
  return {};
}

Result<void> MediaTaskRepository::SetCost(const Context& ctx, std::string_view project_id,
                                          std::string_view provider_task_id, double unit_price,
                                          double cost) const {
  if (provider_task_id.empty()) return {};
  // A price is set once: after a cost of 1.5, a call with 2 changes nothing.
  const auto unpriced = ByProviderTask(ctx, project_id, provider_task_id)
                            .Where("cost = 0")
                            .Where("done_at IS NULL OR status = ?", model::MediaStatus::kSucceeded);
  // A task that already has a cost also matches no row and leads to this warning.
  if (TRY(unpriced.Update({{"unit_price", unit_price}, {"cost", cost}})) == 0) {
    log::Warn("media task cost backfill matched 0 rows: 行不存在或已冻结且非成功终态，金额未落行",
              {{"provider_task_id", provider_task_id}, {"project_id", project_id}, {"cost", cost}});
  }
  return {};
}

}  // namespace loom::corvane::repository
