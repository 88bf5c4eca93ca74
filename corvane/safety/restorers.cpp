/*
 * Writes an entity's earlier state back to the database from the rollback point of a change log
 * entry. `RestorerFor` picks one function by entity type, and the caller runs it with the
 * transaction it owns. Each function reads the point, then writes its rows through that `tx`, so
 * an error returned between two writes relies on the caller's transaction to undo the first.
 * Connector and run configuration points name a stored version, which `ParseVersionReference`
 * helps to find; the others carry the values themselves.
 */
#include "corvane/safety/restorers.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "corvane/model/auto_ops_meta.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/budget_state.h"
#include "corvane/model/connector.h"
#include "corvane/model/project_config.h"
#include "corvane/model/role_version.h"

namespace loom::corvane::safety {
namespace {

using model::ChangeLog;
using model::ConnectorVersion;
using model::ConnectorVersionStatus;
using model::RoleVersionStatus;

struct BudgetSnapshot {
  double budget_total = 0;
  double ai_budget = 0;
};
JSON_FIELDS(BudgetSnapshot, budget_total, ai_budget);

// `ResolveConnectorVersion` rejects an empty `connector_id`; an absent `version` is looked up as
// 0.
struct NumberedVersion {
  std::string connector_id;
  int64_t version = 0;
};
JSON_FIELDS(NumberedVersion, connector_id, version);

// Plain digits are tried before JSON, so " 42 " gives 42 and {"version_id": "12"} gives 12.
Result<uint64_t> ParseVersionReference(std::string_view point) {
  if (IsBlank(point)) return Error("回滚点为空");
  if (const auto id = ParseUint(Trim(point))) return *id;
  const Json object = Json::ParseOrNull(point);
  // The order matters where several keys are present: {"id": 7, "version": 3} gives 7, as
  // "version" counts only when neither of the others gives a number.
  for (const std::string_view key : {"version_id", "id", "version"}) {
    if (object[key].IsNumber()) return object[key].Uint();
    if (const auto id = ParseUint(object[key].String())) return *id;
  }
  return Errorf("无法解析回滚点版本引用: {}", Quote(point));
}

// Overwrites the task's row where one exists, deleted or not, and creates it otherwise.
Result<Restoration> RollbackTask(const Context& ctx, const db::Database& tx,
                                 const ChangeLog& entry) {
  auto task = TRY(json::Decode<model::AutoOpsTask>(entry.rollback_point), "任务快照解析失败");
  if (task.task_id.empty()) task.task_id = entry.entity_id;
  // The task comes back live even if the snapshot was taken of a deleted one.
  task.deleted_at.reset();

  // Unscoped, so that a soft-deleted row is found and reused; otherwise a second row with the same
  // `task_id` would be created beside it.
  const auto same = tx.From<model::AutoOpsTask>(ctx).Unscoped().Where("task_id = ?", task.task_id);
  const auto found = TRY(same.FirstOrNone(), "查询任务失败");
  // The snapshot's own row id is dropped. With 12 in the snapshot and the task now in row 30, row
  // 30 is written; a new row does not claim an id from the past.
  task.id = found ? found->id : 0;
  if (!found) {
    TRY(tx.Create(ctx, task), "重建任务失败");
    return Restoration{true, fmt::format("任务 {} 已重建", task.task_id)};
  }
  // Only a live row takes the snapshot's zero values as they are.
  TRY(same.WhereID(task.id).Update({{"deleted_at", std::nullopt}}), "还原任务失败");
  TRY(tx.Save(ctx, task), "还原任务失败");
  return Restoration{true, fmt::format("任务 {} 已还原（覆盖现有行）", task.task_id)};
}

Result<Restoration> RollbackBudget(const Context& ctx, const db::Database& tx,
                                   const ChangeLog& entry) {
  const auto [total, ai] =
      TRY(json::Decode<BudgetSnapshot>(entry.rollback_point), "预算快照解析失败");
  TRY(tx.From<model::ProjectConfig>(ctx)
          .Where("project_id = ?", entry.project_id)
          .Update({{"budget_total", total}, {"ai_budget", ai}}),
      "恢复项目预算失败");
  // The budget state keeps its own copy of both amounts, under other column names, so it must
  // change together with the project's configuration. The flags are cleared whatever has been
  // spent; those held in memory are reset by `RollbackManager` after the commit.
  TRY(tx.From<model::BudgetState>(ctx)
          .Where("project_id = ?", entry.project_id)
          .Update({{"total_budget", total},
                   {"ai_budget", ai},
                   {"meltdown", false},
                   {"ai_meltdown", false},
                   {"total_meltdown", false},
                   {"degrade_mode", false}}),
      "清除熔断态失败");
  return Restoration{true, fmt::format("已恢复旧预算 total={:.2f} ai={:.2f}，并清除熔断标记"
                                       "(meltdown/ai_meltdown/total_meltdown)与降级(degrade_mode)",
                                       total, ai)};
}

Result<Restoration> RollbackSchedule(const Context& ctx, const db::Database& tx,
                                     const ChangeLog& entry) {
  const Json point = Json::ParseOrNull(entry.rollback_point);
  // Not an error: the transaction still commits, and `restored` false lets the caller log the
  // attempt and tell that a person must finish it.
  if (!point.IsObject()) {
    return Restoration{
        false,
        "调度回滚降级：回滚点为 .bak 时间戳引用而非可恢复快照，已记录回滚意图，需人工介入恢复"};
  }
  // "schedule_json" wins over "schedule". With neither, `held` is null and the whole point is the
  // schedule: {"schedule": {"a": 1}} stores {"a": 1}, and {"a": 1} is stored as it stands.
  const Json* held =
      point.Has("schedule_json") ? point.Find("schedule_json") : point.Find("schedule");
  TRY(tx.From<model::AutoOpsMeta>(ctx)
          .Where("project_id = ?", entry.project_id)
          .Update({{"schedule_json", held != nullptr ? held->Encode() : entry.rollback_point}}),
      "写回调度快照失败");
  return Restoration{true, "已恢复旧调度快照到 auto_ops_meta.schedule_json"};
}

Result<ConnectorVersion> ResolveConnectorVersion(const db::Query<ConnectorVersion>& versions,
                                                 std::string_view point) {
  // Beside a connector's id, "version" is that connector's version number and not a row's id.
  const Json object = Json::ParseOrNull(point);
  // {"connector_id": "c1", "version": 3} must not be read as row 3, which `ParseVersionReference`
  // would make of it. With "id": 9 added, row 9 is meant and the number is ignored.
  const bool numbered =
      object.Has("connector_id") && !object.Has("version_id") && !object.Has("id");
  // A failed parse is not returned here; the point then has to decode as a connector id with a
  // version number.
  if (const auto id = ParseVersionReference(point); id && !numbered) {
    return TRY(versions.WhereID(*id).First(), "连接器版本 {} 不存在", *id);
  }
  const auto named = TRY(json::Decode<NumberedVersion>(point), "连接器版本引用解析失败");
  if (named.connector_id.empty()) return Error("连接器版本引用缺少 connector_id");
  return TRY(
      versions.Where("connector_id = ? AND version = ?", named.connector_id, named.version).First(),
      "连接器版本不存在");
}

Result<Restoration> RollbackConnector(const Context& ctx, const db::Database& tx,
                                      const ChangeLog& entry) {
  const auto versions = tx.From<ConnectorVersion>(ctx);
  const auto target = TRY(ResolveConnectorVersion(versions, entry.rollback_point));
  // A row id can name a version of any connector, so the owner is checked before anything is
  // written.
  if (target.connector_id != entry.entity_id) {
    return Errorf("连接器版本 (id={}) 不属于连接器 {}", target.id, entry.entity_id);
  }

  // The newest row is the one in use. It keeps its number, which is unique within the connector.
  const auto rows =
      tx.From<model::Connector>(ctx).Unscoped().Where("connector_id = ?", target.connector_id);
  TRY(rows.Where("version = (?)", rows.Select("MAX(version)").ToSql())
          .Update({{"name", target.name},
                   {"type", target.type},
                   {"tool_definitions", target.tool_definitions},
                   {"config", target.config_snapshot},
                   {"status", model::ConnectorStatus::kActive}}),
      "回滚连接器当前行失败");

  // Nested, so that its failure does not spoil the rest.
  std::ignore = tx.Transaction(ctx, [&](const db::Database& nested) {
    // Best effort: the outcome is ignored, and the target's own status is set afterwards either
    // way.
    return nested.From<ConnectorVersion>(ctx)
        .Where("connector_id = ? AND status = ? AND id <> ?", target.connector_id,
               ConnectorVersionStatus::kActive, target.id)
        .Update({{"status", ConnectorVersionStatus::kRolledBack}});
  });
  TRY(versions.WhereID(target.id).Update({{"status", ConnectorVersionStatus::kActive}}),
      "标记目标连接器版本失败");
  return Restoration{true, fmt::format("连接器 {} 已回滚到版本 {} (id={})", target.connector_id,
                                       target.version, target.id)};
}

Result<Restoration> RollbackRunConfig(const Context& ctx, const db::Database& tx,
                                      const ChangeLog& entry) {
  const uint64_t id = TRY(ParseVersionReference(entry.rollback_point));
  // Limited to the entry's role, so that an id of another role's version is not found instead of
  // being activated.
  const auto versions = tx.From<model::RoleVersion>(ctx).Where("role_id = ?", entry.entity_id);
  const auto target = TRY(versions.WhereID(id).First(), "目标版本不存在或不属于该角色");
  // Must come before the target is activated. The target may be the active version already; in the
  // reverse order this update would retire it and leave the role with none.
  TRY(versions.Where("status = ?", RoleVersionStatus::kActive)
          .Update({{"status", RoleVersionStatus::kRetired}}),
      "退役当前生效版本失败");
  TRY(versions.WhereID(id).Update({{"status", RoleVersionStatus::kActive}}), "切换目标版本失败");
  return Restoration{
      true, fmt::format("角色 {} 已回退到版本 {} (id={})", entry.entity_id, target.version, id)};
}

}  // namespace

Restorer RestorerFor(std::string_view entity_type) {
  if (entity_type == "task") return RollbackTask;
  // The constant is shared with `RollbackManager`, which compares the type with it to decide on
  // the runtime reset.
  if (entity_type == kBudgetEntity) return RollbackBudget;
  if (entity_type == "schedule") return RollbackSchedule;
  if (entity_type == "connector") return RollbackConnector;
  if (entity_type == "runconfig") return RollbackRunConfig;
  return nullptr;
}

}  // namespace loom::corvane::safety
