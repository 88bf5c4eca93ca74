#include "corvane/tools/deploy/deploy_tools.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/tools/workspace/run_scope.h"

namespace loom::corvane::tools {
namespace {

using deploy::DeployPipeline, deploy::DeployType, llm::Param;

constexpr std::string_view kMarker = "ISSUE-W4-65 部署归属";
constexpr std::string_view kNotOwned = "部署任务不存在或不属于本轮项目";

uint64_t ToUint(const Json& value) {
  return value.IsString() ? ParseUint(value.String()).value_or(0) : value.Uint();
}

struct Ownership {
  uint64_t project_id = 0;
  std::string note;  // Tells the model that it named another project.
};

Result<Ownership> DeployScopedProjectID(const Context& ctx, uint64_t claimed) {
  const std::string scoped =
      TRY_OR(ResolveScopedProjectID(ctx, ""), Errorf("{}：{}", kMarker, error));
  const uint64_t project = ParseUint(scoped).value_or(0);
  if (project == 0) {
    return Errorf("{}：运行作用域项目 {} 不是有效项目号，无法落库部署归属，已拒绝（fail-close）",
                  kMarker, Quote(scoped));
  }
  if (claimed == 0 || claimed == project) return Ownership{project};
  return Ownership{
      project,
      fmt::format(
          "\n⚠ 归属交叉校验：参数 project_id={0} 与本次运行的服务端项目归属 {1} 不一致，参数值不采信（deploy_jobs 归属与访问 URL 一律按服务端归属 {1} 处理，{2}）。若这确是预期项目，请从该项目的运行入口重新触发。",
          claimed, project, kMarker)};
}

std::string FormatMoment(const std::optional<Time>& time) {
  return time ? time->Format("%Y-%m-%d %H:%M:%S%f +0800 CST", Zone::China()) : "<nil>";
}

std::string FormatJobStatus(const model::DeployJob& job) {
  std::string text = fmt::format(
      "部署任务 ID: {}\n项目ID: {}\n状态: {}\n开始时间: {}\n完成时间: {}", job.id, job.project_id,
      job.status, FormatMoment(job.started_at), FormatMoment(job.completed_at));
  if (!job.product_url.empty()) text += "\n公开访问 URL: " + job.product_url;
  if (!job.error_msg.empty()) text += "\n错误信息: " + job.error_msg;
  return text;
}

Result<std::string> DeployProject(DeployPipeline& pipeline, const Context& ctx,
                                  std::string_view text) {
  const Json arguments = TRY(llm::ParseToolCallArguments(text));
  const auto [project, note] = TRY(DeployScopedProjectID(ctx, ToUint(arguments["project_id"])));
  deploy::StartDeployInput input{.project_id = project,
                                 .deploy_type = arguments["deploy_type"].String(),
                                 .source_dir = arguments["source_dir"].String(),
                                 .build_dir = arguments["build_dir"].String(),
                                 .port = arguments["port"].LenientInt().value_or(0)};
  if (input.deploy_type.empty()) return Error("deploy_type is required");
  if (input.source_dir.empty()) return Error("source_dir is required");

  input = TRY(pipeline.Confine(ctx, input, "工作区"));
  const model::DeployJob job = TRY(pipeline.StartDeploy(ctx, input), "start deploy failed");
  return fmt::format(
      "部署任务已创建 (ID: {}, 项目: {}, 状态: {})。\n部署完成后可通过 {} 访问。\n可通过 get_deploy_status 工具查询部署进度。{}",
      job.id, project, job.status, pipeline.GetPublicURL(project), note);
}

Result<std::string> GetDeployStatus(const DeployPipeline& pipeline, const Context& ctx,
                                    std::string_view text) {
  const Json arguments = TRY(llm::ParseToolCallArguments(text));
  const auto [project, note] = TRY(DeployScopedProjectID(ctx, ToUint(arguments["project_id"])));
  const uint64_t job_id = ToUint(arguments["job_id"]);
  if (job_id == 0) {
    const auto latest = TRY(pipeline.ListJobs(ctx, project, 1).Find(), "查询部署历史失败");
    return (latest.empty() ? "该项目暂无部署记录。" : FormatJobStatus(latest.front())) + note;
  }
  const Result<model::DeployJob> job = pipeline.GetJob(ctx, job_id, project);
  if (job) return FormatJobStatus(*job) + note;
  if (!job.error().Is(deploy::kErrJobNotFound)) return job.error().Wrap("查询部署任务失败");
  return Errorf(
      "查询部署任务失败: {}（job_id={} 不存在或不属于本轮项目，归属以服务端运行作用域为准，{}）",
      kNotOwned, job_id, kMarker);
}

Result<std::string> RollbackDeploy(const DeployPipeline& pipeline, const Context& ctx,
                                   std::string_view text) {
  const uint64_t job_id = ToUint(TRY(llm::ParseToolCallArguments(text))["job_id"]);
  if (job_id == 0) return Error("job_id is required and must be > 0");
  const uint64_t project = TRY(DeployScopedProjectID(ctx, 0)).project_id;

  const Result<void> marked = pipeline.Rollback(ctx, job_id, project, ScopedOperator(ctx, "agent"));
  if (marked) return fmt::format("部署任务 {} 已标记为已回滚。", job_id);
  if (!marked.error().Is(deploy::kErrJobNotFound)) return marked.error().Wrap("回滚失败");
  return Errorf("回滚被拒: {}（job_id={} 不属于本轮项目，归属以服务端运行作用域为准，{}）",
                kNotOwned, job_id, kMarker);
}

Param ProjectParam() {
  return Param::Integer(
      "project_id",
      "（可选，仅用于交叉校验，不作为归属依据）项目ID；实际归属以服务端本轮运行的项目作用域为准");
}

}  // namespace

void RegisterDeployTools(llm::ToolRegistry& registry, DeployPipeline& pipeline) {
  registry.Register(
      "deploy_project",
      "部署项目产物到公开可访问的 URL。支持 static_site（静态站点）、spa（单页应用）、go_binary（Go 二进制服务）三种类型。"
      "source_dir 必须是工作区内的目录（推荐使用 workspace/deploy/ 组织产物），工作区外的绝对路径会被拒绝。"
      "deploy_type 决定构建和部署方式。返回部署任务信息和最终的公开访问 URL。"
      "注意：项目归属由服务端运行作用域决定，project_id 参数只用于交叉校验，不会被采信为归属。",
      llm::Schema({
          ProjectParam(),
          Param::String("deploy_type", "部署类型: static_site / spa / go_binary")
              .OneOf({DeployType::kStaticSite, DeployType::kSPA, DeployType::kGoBinary})
              .Required(),
          Param::String("source_dir",
                        "源码或产物目录（必须位于工作区内，推荐 workspace/deploy/ 下组织产物）")
              .Required(),
          Param::String("build_dir",
                        "已有的构建产物目录（可选，提供后跳过构建阶段；必须位于工作区内）"),
          Param::Integer("port", "Go 二进制服务的监听端口（仅 go_binary 类型需要）"),
      }),
      std::bind_front(DeployProject, std::ref(pipeline)));

  registry.Register(
      "get_deploy_status",
      "查询本项目最近一次部署任务的状态，或通过任务 ID 精确查询。返回部署状态、产物 URL 和错误信息。"
      "注意：项目归属由服务端运行作用域决定，project_id 参数只用于交叉校验，不会被采信；"
      "job_id 不属于本轮项目时会被拒绝（不回读、不回滚，ISSUE-W4-77）。",
      llm::Schema(
          {Param::Integer("job_id", "部署任务ID（可选，不提供则查询本轮项目的最近一次部署）"),
           ProjectParam()}),
      std::bind_front(GetDeployStatus, std::cref(pipeline)));

  registry.Register(
      "rollback_deploy",
      "回滚本轮项目的指定部署任务。适用于部署出现问题需要快速恢复的情况。"
      "注意：归属由服务端运行作用域决定，job_id 不属于本轮项目时会被拒绝（ISSUE-W4-77）。",
      llm::Schema({Param::Integer("job_id", "要回滚的部署任务ID（必须属于本轮项目）").Required()}),
      std::bind_front(RollbackDeploy, std::cref(pipeline)));
}

}  // namespace loom::corvane::tools
