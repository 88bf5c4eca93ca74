/*
 * Chooses how a calling project is admitted: against the one configured id, or on a host against
 * the stored grants. The choice is made once, in the constructor, and the other methods follow
 * from whether the grant store exists.
 */
#include "corvane/app/wiring/admission.h"

#include "base/log/log.h"

namespace loom::corvane::wiring {

Admission::Admission(Core& core)
    : single_project(core.config.platform.hmac_secret, core.config.platform.project_id) {
  const config::PlatformConfig& platform = core.config.platform;
  if (!platform.multi_project) return;
  grant_store.emplace(core.db, core.cipher, core.clock, platform.hmac_secret,
                      platform.max_hosted_projects);
  // Needs the store emplaced above.
  grant_handler.emplace(*grant_store);
  log::Warn(
      "多项目宿主模式已启用（本地/单机测试部署形态）：项目准入走 grants 白名单，边缘接入不可用；生产多租户仍一项目一机",
      {{"max_hosted_projects", platform.max_hosted_projects}});
}

void Admission::BindRoutes(const handler::RouteGroups& groups) {
  if (grant_handler) grant_handler->BindRoutes(groups);
}

void Admission::Start() {
  if (grant_store) grant_store->StartLastUsedLoop();
}

// The reference points into this phase, which must outlive its users.
middleware::ProjectGrantResolver& Admission::resolver() {
  if (grant_store) return *grant_store;
  return single_project;
}

}  // namespace loom::corvane::wiring
