/*
 * Serves the feature switches over HTTP. ListFlags takes the project from the request alone, while
 * the three handlers with a body bind it first and pass its project_id through ProjectOf. Once the
 * project is settled, the work goes to the flag service or the advisor, whose result becomes the
 * reply. A failed TRY or TRY_OR returns its error at once, so neither of them is called for a
 * request that fails binding or the project check.
 */
#include "corvane/handler/featureflag/feature_flag_handler.h"

#include "base/db/stored_form.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::handler {
namespace {

struct ToggleRequest {
  // Stays 0 when the body names no project, which ProjectOf accepts.
  uint64_t project_id = 0;
  // A body without `enabled` binds to false, so a PUT of {} switches the feature off.
  bool enabled = false;
};
JSON_FIELDS(ToggleRequest, project_id, enabled);

struct SuggestRequest {
  uint64_t project_id = 0;
  std::string project_name;
};
JSON_FIELDS(SuggestRequest, project_id, project_name);

struct InitRequest {
  uint64_t project_id = 0;
};
JSON_FIELDS(InitRequest, project_id);

// The verified project, which a body may repeat but not contradict.
Result<uint64_t> ProjectOf(const Request& request, uint64_t named, std::string when_missing) {
  // Checked before the comparison, so that each caller can give its own message for a request that
  // carries no project.
  TRY_OR(RequireProjectNumber(request), AppError(kErrInvalidRequest, std::move(when_missing)));
  return RequireSameProjectIfNamed(request, named);
}

}  // namespace

void FeatureFlagHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/features", this);
  routes.Get("", &FeatureFlagHandler::ListFlags);
  routes.Put("/:key", &FeatureFlagHandler::ToggleFlag);
  routes.Post("/suggest", &FeatureFlagHandler::SuggestFeatures);
  routes.Post("/init", &FeatureFlagHandler::InitDefaults);
}

Result<Reply> FeatureFlagHandler::ListFlags(Request& request) {
  // A project that is absent and one that does not parse are told apart by their messages.
  TRY_OR(RequireProject(request), AppError(kErrInvalidRequest, "项目归属未注入，无法列出功能开关"));
  const uint64_t project =
      TRY_OR(ParseProjectID(request), AppError(kErrInvalidRequest, "project_id 格式无效"));
  return Ok(TRY(flags_.ListFlags(request.context(), project)));
}

Result<Reply> FeatureFlagHandler::ToggleFlag(Request& request) {
  const std::string key = request.Param("key");
  if (key.empty()) return AppError(kErrInvalidRequest, "feature key 不能为空");
  const auto body = TRY(WithCode(kErrInvalidRequest, request.Bind<ToggleRequest>()));
  const uint64_t project = TRY(ProjectOf(request, body.project_id, "项目归属未注入，无法开关功能"));
  // A refusal by the service, such as for switching off a mandatory feature, returns here and the
  // success message is not built.
  TRY(body.enabled ? flags_.Enable(request.context(), project, key)
                   : flags_.Disable(request.context(), project, key));
  return OkWithMsg("功能开关已更新", {{"feature_key", key}, {"enabled", body.enabled}});
}

Result<Reply> FeatureFlagHandler::SuggestFeatures(Request& request) {
  const auto body = TRY(WithCode(kErrInvalidRequest, request.Bind<SuggestRequest>()));
  const uint64_t project =
      TRY(ProjectOf(request, body.project_id, "项目归属未注入，无法生成开关建议"));
  // The prompt repeats the name, which is never longer than the project's settings keep it.
  TRY(db::CheckTextLength(model::ProjectConfig::Table(), "project_name", body.project_name));
  return Ok(TRY(advisor_.SuggestEnable(request.context(), project, body.project_name)));
}

Result<Reply> FeatureFlagHandler::InitDefaults(Request& request) {
  const auto body = TRY(WithCode(kErrInvalidRequest, request.Bind<InitRequest>()));
  const uint64_t project =
      TRY(ProjectOf(request, body.project_id, "项目归属未注入，无法初始化功能开关"));
  auto flags = TRY(flags_.InitDefaults(request.context(), project));
  return OkWithMsg("功能开关已恢复为默认配置", std::move(flags));
}

}  // namespace loom::corvane::handler
