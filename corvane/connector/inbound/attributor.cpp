/*
 * Finds the project of a connector in two steps: first through the agents bound to it, then
 * through the active grants. Each step answers only when it finds exactly one project, and
 * otherwise leaves the result empty.
 */
#include "corvane/connector/inbound/attributor.h"

#include "base/log/log.h"
#include "corvane/model/agent.h"
#include "corvane/model/connector.h"
#include "corvane/model/project_grant.h"

namespace loom::corvane::connector {

Attribution WebhookAttributor::AttributeProject(const Context& ctx,
                                                const std::string& connector_id) {
  const auto bindings =
      db_.From<model::AgentConnector>(ctx).Where("connector_id = ?", connector_id);
  // DISTINCT makes several agents of one project count as a single answer.
  const auto bound =
      db_.From<model::Agent>(ctx)
          .Where("project_id <> '' AND agent_id IN (?)", bindings.Select("agent_id").ToSql())
          .Pluck<std::string>("DISTINCT project_id");
  if (!log::WarnIfFailed(bound, "webhook attribution: 授权链查询失败（降级为无归属，不改派单语义）",
                         {{"connector_id", connector_id}})) {
    // A failed query ends the search here; going on to the grants could name a project that the
    // bindings contradict.
    return {};
  }
  if (bound->size() == 1) return {bound->front(), "agent_binding"};
  // Several projects are no answer, but the search still goes on to the grants, as it does when
  // there are none.
  if (bound->size() > 1) {
    WarnOnce("multi-binding:" + connector_id,
             "webhook attribution: 连接器被绑到多个项目，归属歧义 ⇒ 不猜（改用唯一 grant 口径）");
  }

  const auto granted = db_.From<model::ProjectGrant>(ctx)
                           .Where("project_id <> '' AND status = ?", model::GrantStatus::kActive)
                           .Pluck<std::string>("project_id");
  if (!log::WarnIfFailed(granted, "webhook attribution: grant 查询失败（降级为无归属）",
                         {{"connector_id", connector_id}})) {
    return {};
  }
  if (granted->size() == 1) return {granted->front(), "single_grant"};
  if (granted->size() > 1) {
    WarnOnce("multi-grant",
             "webhook attribution: 宿主存在多个活跃 grant 且授权链未命中，归属歧义 ⇒ "
             "无归属（宁可丢单不猜归属）");
  }
  return {};
}

void WebhookAttributor::WarnOnce(const std::string& key, std::string_view message) {
  const std::lock_guard lock(mutex_);
  // insert reports true only the first time, so each key is logged once in this object's life.
  // "multi-binding:" keys are per connector; "multi-grant" is shared by all.
  if (warned_on_.insert(key).second) log::Warn(message);
}

}  // namespace loom::corvane::connector
