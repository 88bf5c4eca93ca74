/*
 * Undoes one change log entry in three steps whose order matters. The restorer runs in a
 * transaction of its own; once that has committed, a budget's runtime state is reset, so that it
 * never runs ahead of the database; last, a "revert" entry records the outcome. The reset's result
 * only extends the message, which both the new entry and the caller receive.
 */
#include "corvane/safety/rollback_manager.h"

#include "base/log/log.h"
#include "corvane/safety/restorers.h"

namespace loom::corvane::safety {

Result<RollbackResult> RollbackManager::Rollback(const Context& ctx, uint64_t change_log_id,
                                                 std::string_view operator_name) {
  const auto entry =
      TRY(db_.From<model::ChangeLog>(ctx).WhereID(change_log_id).First(), "查询变更记录失败");
  const Restorer restore = RestorerFor(entry.entity_type);
  if (restore == nullptr) return Errorf("暂不支持回滚的实体类型: {}", entry.entity_type);
  auto [restored, message] =
      TRY(db_.Transaction(ctx, [&](const db::Database& tx) { return restore(ctx, tx, entry); }));

  // The entity has changed, so the rest is done even if the caller has left.
  const Context lasting = ctx.Detached();
  if (entry.entity_type == kBudgetEntity) message += ResetBudgetRuntime(lasting, entry.project_id);
  // Written even when `restored` is false. It carries the same rollback point, so rolling back
  // this entry restores that point again.
  model::ChangeLog trail{
      .project_id = entry.project_id,
      .entity_type = entry.entity_type,
      .entity_id = entry.entity_id,
      .action = "revert",
      .detail = json::Encode(
          {{"message", message}, {"restored", restored}, {"reverted_change_log_id", entry.id}}),
      .reason = fmt::format("动作级回滚：撤销变更记录 #{}", entry.id),
      .operator_ = std::string(operator_name),
      .rollback_point = entry.rollback_point};
  TRY(db_.Create(lasting, trail), "写入回滚留痕失败");
  return RollbackResult{entry.entity_type, entry.entity_id, entry.action, restored, message};
}

// A failure is logged and put into words rather than returned, since the database is already
// restored.
std::string RollbackManager::ResetBudgetRuntime(const Context& ctx, std::string_view project_id) {
  const auto reset = resetter_.ResetRuntimeAfterRollback(ctx, project_id);
  if (log::ErrorIfFailed(reset,
                         "rollback: 运行时预算态复位失败，DB 已清但内存降级/warned 可能未复位",
                         {{"project_id", project_id}})) {
    return "；运行时降级与 warned 标记已同步复位";
  }
  return "；运行时降级复位失败（请重试或重启服务）：" + reset.error().text();
}

}  // namespace loom::corvane::safety
