/*
 * Lets the host's administrator push, list and flush project grants through the grant store, which
 * does the checking and the storing. A push ends by flushing the store's cached lookups, so that
 * it takes effect with the next request.
 */
#include "corvane/handler/instance/instance_grant_handler.h"

namespace loom::corvane::handler {
namespace {

// The grants that List gives carry their secrets opened, so the view tells only whether there is
// one.
Json GrantView(const model::ProjectGrant& grant) {
  return {{"project_id", grant.project_id},
          {"source", grant.source},
          {"status", grant.status},
          {"note", grant.note},
          {"has_own_secret", !grant.hmac_secret.empty()},
          {"last_used_at", grant.last_used_at}};
}

}  // namespace

void InstanceGrantHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.host_admin.Group("/grants", this);
  routes.Post("", &InstanceGrantHandler::Upsert);
  routes.Get("", &InstanceGrantHandler::List);
  routes.Post("/flush", &InstanceGrantHandler::Flush);
}

Result<Reply> InstanceGrantHandler::Upsert(Request& request) {
  const auto body = TRY_OR(request.Bind<middleware::GrantRequest>(), Fail(kErrBindJSON));
  TRY_OR(grants_.Upsert(request.context(), body), AppError(kErrValidation, error.text()));
  // Without this a cached lookup would outlive the push, and a project that now has its own secret
  // would still be admitted under the host's. A refused push has returned above and leaves the
  // cache alone.
  grants_.Flush();
  return Ok({{"project_id", body.project_id}, {"status", model::GrantStatus::kActive}});
}

Result<Reply> InstanceGrantHandler::List(Request& request) {
  const auto grants =
      TRY_OR(grants_.List(request.context()), AppError(kErrInternal, "查询 grant 列表失败", error));
  Json views = Json::Array();
  for (const auto& grant : grants) views.Push(GrantView(grant));
  return Ok({{"grants", views}, {"total", grants.size()}});
}

// Needed when a row was changed without going through the store, whose cached answer would
// otherwise hold until it expires.
Result<Reply> InstanceGrantHandler::Flush(Request&) {
  grants_.Flush();
  return Ok({{"flushed", true}});
}

}  // namespace loom::corvane::handler
