#include "corvane/handler/deploy/deploy_handler.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/handler/row_stream.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/base_feature.h"

namespace loom::corvane::handler {
namespace {

using deploy::DeployType, deploy::StartDeployInput;

Result<uint64_t> JobID(const Request& request) {
  return TRY_OR(request.UintParam("id"), AppError(kErrValidation, "无效的部署任务ID"));
}

Result<uint64_t> DeployVerifiedScope(const Request& request) {
  Result<uint64_t> project = RequireProjectNumber(request);
  if (project) return project;
  if (const std::string verified = VerifiedProjectID(request); verified.empty()) {
    log::Warn(
        "ISSUE-W4-77 部署面无项目归属：部署面请求取不到服务端项目归属，已按 fail-close 拒绝（ISSUE-W4-77）",
        {{"path", request.LogPath()}});
  } else {
    log::Warn(
        "ISSUE-W4-77 部署面无项目归属：验签项目号不是有效项目号，无法按归属取行，已拒绝（ISSUE-W4-77）",
        {{"path", request.LogPath()}, {"project_id", verified}});
  }
  return project;
}

Result<std::string> RequirePublisher(const Request& request, uint64_t named) {
  const std::string verified = VerifiedProjectID(request);
  if (verified.empty()) {
    log::Warn(
        "ISSUE-W4-64 HTTP 发布无项目归属：HTTP 发布请求取不到服务端项目归属，已拒绝（ISSUE-W4-64）",
        {{"path", request.LogPath()}});
    return Fail(kErrUnauthorized);
  }
  if (verified != std::to_string(named)) {
    return AppError(kErrForbidden, "project_id 与本请求验签项目不一致，已拒绝发布（ISSUE-W4-64）");
  }
  return verified;
}

Error JobError(const Error& error) {
  return error.Is(deploy::kErrJobNotFound) ? AppError(kErrNotFound, "部署任务不存在") : error;
}

}  // namespace

void DeployHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/deploy", this);
  routes.Post("/start", &DeployHandler::StartDeploy);
  routes.Get("/status/:id", &DeployHandler::GetStatus);
  routes.Get("/history", &DeployHandler::ListHistory);
  routes.Post("/:id/rollback", &DeployHandler::Rollback);
  routes.Get("/:id/url", &DeployHandler::GetURL);
}

Result<Reply> DeployHandler::StartDeploy(Request& request) {
  auto input = TRY(request.Bind<StartDeployInput>(Required(&StartDeployInput::project_id),
                                                  Required(&StartDeployInput::deploy_type),
                                                  Required(&StartDeployInput::source_dir)));
  if (!IsOneOf(input.deploy_type,
               {DeployType::kStaticSite, DeployType::kSPA, DeployType::kGoBinary})) {
    return AppError(kErrValidation, "deploy_type 必须为 static_site / spa / go_binary");
  }
  const std::string project = TRY(RequirePublisher(request, input.project_id));
  TRY(CheckFeatureFlag(request, input.project_id));

  const Context ctx = request.context().With(llm::RunScope{.project_id = project});
  const auto confined = TRY(WithCode(kErrForbidden, pipeline_.Confine(ctx, std::move(input))));
  return Ok(TRY(pipeline_.StartDeploy(ctx, confined)));
}

Result<Reply> DeployHandler::GetStatus(Request& request) { return Ok(TRY(NamedJob(request))); }

Result<Reply> DeployHandler::GetURL(Request& request) {
  const model::DeployJob job = TRY(NamedJob(request));
  return Ok({{"url", job.product_url}});
}

Result<Reply> DeployHandler::ListHistory(Request& request) {
  const uint64_t project = TRY(DeployVerifiedScope(request));
  TRY(CheckFeatureFlag(request, project));
  // A job may carry long texts, so the list is sent one job at a time.
  return StreamRows(request,
                    pipeline_.ListJobs(request.context(), project, request.IntQuery("limit", 0)));
}

Result<Reply> DeployHandler::Rollback(Request& request) {
  const uint64_t id = TRY(JobID(request));
  const uint64_t project = TRY(DeployVerifiedScope(request));
  TRY_OR(pipeline_.Rollback(request.context(), id, project, RequestOperator(request)),
         JobError(error));
  return OkWithMsg("已回滚");
}

Result<model::DeployJob> DeployHandler::NamedJob(const Request& request) const {
  const uint64_t id = TRY(JobID(request));
  const uint64_t project = TRY(DeployVerifiedScope(request));
  return TRY_OR(pipeline_.GetJob(request.context(), id, project), JobError(error));
}

Result<void> DeployHandler::CheckFeatureFlag(const Request& request, uint64_t project_id) const {
  return flags_.RequireEnabled(request.context(), project_id, model::FeatureKey::kDeploy,
                               "自动构建部署功能未启用，请在功能开关中开启 deploy");
}

}  // namespace loom::corvane::handler
