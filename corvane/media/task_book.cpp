/*
 * Follows a generation from admission to a booked cost. Admit holds row space first. Images are
 * then recorded and booked in one step by AuditImageSuccess, while videos and music are recorded
 * by RecordSubmit and billed when RecordStatus reports success and reloads the row. Both routes
 * share Price and CostLine, so a task's amount and its ledger reference are formed the same way.
 * Writes after admission use a background context, so a caller's cancellation does not stop them.
 */
#include "corvane/media/task_book.h"

#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::media {
namespace {

using model::MediaStatus, model::MediaTask;

// The ledger takes one line per project and log reference.
repository::MediaCost CostLine(const MediaTask& task, const std::string& reference) {
  // Keeps the tier and unit price that were applied, so the amount can be explained after prices
  // change.
  const Json snapshot{{"currency", "CNY"},
                      {"source", "media_pricing"},
                      {"task_type", task.task_type},
                      {"tier", task.price_tier},
                      {"unit_price", task.unit_price}};
  // An image in tier "2K" with local id "mt_1" gets the reference "media:image:2K:mt_1"; videos
  // and music use the provider's task id instead.
  return {.project_id = task.project_id,
          .task_id = reference,
          .log_ref = fmt::format("media:{}:{}:{}", task.task_type, task.price_tier, reference),
          .amount = task.cost,
          .price_snapshot = snapshot.Encode()};
}

}  // namespace

Result<Admission> TaskBook::Admit(const Context& ctx, const Requester& requester,
                                  std::string_view prompt) const {
  // A 200-byte prompt and a 36-byte user id hold 236 bytes. The Admission carries the same number,
  // so settling matches what was held.
  const uint64_t bytes = prompt.size() + requester.created_by.size();
  TRY(rows_.Hold(ctx, requester.project_id, bytes));
  return Admission(rows_, requester.project_id, bytes);
}

void TaskBook::AuditImageSuccess(const Requester& requester, MediaTask task) const {
  task.project_id = requester.project_id;
  task.task_type = model::MediaType::kImage;
  task.status = MediaStatus::kSucceeded;
  // Priced before it is recorded, so the row and the ledger line carry the same cost.
  Price(task);
  const std::string local_id = RecordSubmit(requester, task);
  if (task.project_id.empty()) return;
  if (task.cost <= 0) {
    return log::Warn("media image unpriced: 无匹配档位/单价，记 0 元待定价（不谎报）",
                     {{"project_id", task.project_id}, {"price_tier", task.price_tier}});
  }
  // The local id is new on each call, so the ledger cannot recognize a repeat: call this once per
  // generation.
  log::WarnIfFailed(ledger_.RecordMediaCost(Context::Background(), CostLine(task, local_id)),
                    "media image cost billing failed", {{"project_id", task.project_id}});
}

// The id is returned even if the insert fails, which is logged and not reported to the caller.
std::string TaskBook::RecordSubmit(const Requester& requester, MediaTask task) const {
  task.task_id = "mt_" + crypto::NewUuid();
  task.project_id = requester.project_id;
  task.created_by = requester.created_by;
  log::WarnIfFailed(tasks_.Create(Context::Background(), task),
                    "media task persist (submit) failed",
                    {{"task_type", task.task_type}, {"provider_task_id", task.provider_task_id}});
  return task.task_id;
}

void TaskBook::RecordStatus(std::string_view project_id, std::string_view provider_task_id,
                            const repository::MediaStatusUpdate& update) const {
  if (provider_task_id.empty()) return;
  const Context ctx = Context::Background();
  const bool succeeded = update.status == MediaStatus::kSucceeded;
  log::WarnIfFailed(
      tasks_.UpdateStatus(ctx, project_id, provider_task_id, update),
      "media task persist (status) failed: 任务状态未落库（media_tasks 行状态可能陈旧），"
      "status=succeeded 时本次仍继续尝试入账；重复扣费由去重键 "
      "(project_id, log_ref=media:<task_type>:<price_tier>:<provider_task_id>) 挡下",
      {{"project_id", project_id},
       {"provider_task_id", provider_task_id},
       {"status", update.status},
       {"billing_still_attempted", succeeded}});
  if (!succeeded) return;

  // The update carries no tier, units or earlier cost, so billing needs the stored row.
  const auto task = tasks_.GetByProviderTask(ctx, project_id, provider_task_id);
  if (!log::WarnIfFailed(task, "media task reload for billing failed")) return;
  if (*task) return BillTask(**task);
  log::Warn(
      "media task row missing on success: 计费重读取不到任务行，本次未入账（提交未落库/行已不在）",
      {{"provider_task_id", provider_task_id}, {"status", update.status}});
}

// A failed lookup gives the same not-found answer as a missing row, so access is refused in both
// cases.
Result<void> TaskBook::RequireOwnTask(const Context& ctx, std::string_view project_id,
                                      std::string_view provider_task_id) const {
  const auto task = tasks_.GetByProviderTask(ctx, project_id, provider_task_id);
  if (task && *task) return {};
  return Fail(kErrNotFound);
}

void TaskBook::BillTask(const MediaTask& task) const {
  if (task.project_id.empty()) return;
  // A row already closed with another outcome, such as a timeout, stays unbilled when the provider
  // reports success later.
  if (task.done_at && task.status != MediaStatus::kSucceeded) {
    return log::Warn(
        "media: 迟到成功：行已冻结（done_at 已置且状态非 succeeded），本次未入账、未改金额",
        {{"provider_task_id", task.provider_task_id},
         {"task_id", task.task_id},
         {"project_id", task.project_id},
         {"row_status", task.status},
         {"reported_status", MediaStatus::kSucceeded}});
  }
  // Priced on a copy, so `task.cost` below still tells whether the row had a cost before this
  // call.
  MediaTask priced = task;
  Price(priced);
  if (priced.cost <= 0) {
    return log::Warn("media task unpriced: 无匹配档位/单价，记 0 元待定价（不谎报）",
                     {{"project_id", task.project_id},
                      {"task_type", task.task_type},
                      {"price_tier", task.price_tier},
                      {"task_id", task.provider_task_id}});
  }
  const Context ctx = Context::Background();
  const repository::MediaCost line = CostLine(priced, task.provider_task_id);
  const bool booked =
      log::WarnIfFailed(ledger_.RecordMediaCost(ctx, line), "media cost billing failed",
                        {{"project_id", task.project_id}, {"log_ref", line.log_ref}});
  // The cost is written back after the ledger has accepted the line, and a cost already in the row
  // is left alone.
  if (!booked || task.cost > 0) return;
  log::WarnIfFailed(
      tasks_.SetCost(ctx, task.project_id, task.provider_task_id, priced.unit_price, priced.cost),
      "media task cost backfill failed", {{"task_id", task.task_id}});
}

void TaskBook::Price(MediaTask& task) const {
  // A unit price already in the row is kept, so a later price change does not alter a task that
  // was priced before. Otherwise the price in force now applies.
  if (task.unit_price <= 0) {
    task.unit_price =
        UnitPrice(prices_.EffectivePricing(Context::Background()), task.task_type, task.price_tier);
  }
  task.cost = ComputeMediaCost(task.unit_price, task.usage_units);
}

}  // namespace loom::corvane::media
