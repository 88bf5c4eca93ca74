/*
 * Carries out the emergency stop of a project. For the scope "all" it stops the loop through the
 * engine and then marks the stored status as stopped, holding the engine's control over both
 * steps; the scopes "category" and "tool" are recorded and refused. The order matters: if the loop
 * cannot be stopped, the status stays untouched, whereas a status that cannot be written after the
 * stop is still answered as a success, with a flag that says so.
 */
#include "corvane/handler/autoops/killswitch/kill_switch_handler.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/project_config.h"

namespace loom::corvane::handler {

void KillSwitchHandler::BindRoutes(const RouteGroups& groups) {
  groups.api.Group(kAutoOpsPrefix, this).Post("/killswitch", &KillSwitchHandler::KillSwitch);
}

Result<Reply> KillSwitchHandler::KillSwitch(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto order = TRY(request.Bind<KillSwitchRequest>());
  request.ReleaseBody();
  // The scope is not a required field, so a missing one arrives as empty text and falls through to
  // the error at the end.
  if (order.scope == "all") return StopAll(request, project, order);
  if (IsOneOf(order.scope, {"category", "tool"})) return RefuseScope(request, project, order);
  return AppError(kErrValidation, "无效的 scope，允许值: all/category/tool");
}

Error KillSwitchHandler::RefuseScope(const Request& request, const std::string& project,
                                     const KillSwitchRequest& order) {
  // Recorded with executed set to false, so the change log cannot be read as if something had been
  // frozen.
  Record(request, project, order, {{"executed", false}, {"result", "not_supported"}});
  log::Warn("killswitch: 该 scope 未接执行面，已按未支持拒绝（未做任何冻结/吊销）",
            {{"project_id", project}, {"scope", order.scope}, {"category", order.category}});
  return AppErrorf(kErrValidation,
                   "scope={} 未支持：本次未执行任何冻结或凭据吊销。请改用 scope=all 全停，"
                   "或等待类别/工具级吊销链接线（ISSUE-W4-89 件一）",
                   order.scope);
}

Result<Reply> KillSwitchHandler::StopAll(const Request& request, const std::string& project,
                                         const KillSwitchRequest& order) {
  // The loop's stop and the stored status are one change: no start lands in between.
  const auto control = TRY(engine_.HoldControl(request.context(), project));
  // Collects what happened for both the answer and the change log.
  Json outcome{{"executed", true}};
  if (const auto stopped = engine_.StopProject(project); !stopped) {
    const Error& error = stopped.error();
    // Only a not-found error means that there was no loop left to stop, which counts as done. An
    // error without an application code is a real failure, like one with another code, and ends
    // the attempt before the status is written.
    if (error.app() == nullptr || error.app()->code != kErrNotFound) {
      log::Error("killswitch: scope=all 停止循环失败，未触碰库态（急停未落地，需人工介入）",
                 {{"project_id", project}, {"error", error}});
      Record(request, project, order, {{"executed", false}, {"error", error.text()}});
      return AppErrorf(
          kErrInternal,
          "急停未成功：循环停止失败（{}），本次未改动 project_config.status，请立即人工核查",
          error);
    }
    log::Warn("killswitch: scope=all 命中 loop not found，按幂等达成处置（仍落 status=stopped）",
              {{"project_id", project}});
    outcome.Set("already_stopped", true);
  }

  Json answer{{"scope", order.scope},
              {"frozen", order.category.empty() ? Json::Array() : Json::Array({order.category})},
              {"status", model::ProjectStatus::kStopped}};
  // Merged before the status is written, so the text of a failed write goes to the change log
  // only; the answer just gets status_persisted.
  answer.Merge(outcome);
  // The loop has already stopped, so the write runs on a detached context and does not hang on the
  // request's own.
  const auto marked = MarkStopped(request.context().Detached(), project);
  // True means that the write succeeded; inside the branch, marked holds an error.
  if (!log::ErrorIfFailed(
          marked,
          "killswitch: 写 project_config.status=stopped 失败（循环已停，页面可能仍显示运行中）",
          {{"project_id", project}})) {
    outcome.Set("status_persist_error", marked.error().text());
    answer.Set("status_persisted", false);
  }
  Record(request, project, order, outcome);
  return Ok(std::move(answer));
}

Result<void> KillSwitchHandler::MarkStopped(const Context& ctx, const std::string& project) {
  // Creates a row that is missing. Settings that no longer load must not keep a project active.
  const auto loaded = autoops::LoadProjectConfig(ctx, db_, project);
  // Sets the status alone and does not use the loaded settings, so it works even when loading them
  // failed.
  const int64_t rows = TRY(db_.From<model::ProjectConfig>(ctx)
                               .Where("project_id = ?", project)
                               .Update({{"status", model::ProjectStatus::kStopped}}));
  // The load's error matters only if no row was updated; once a row is marked, it is dropped.
  if (rows == 0) TRY(loaded);
  return {};
}

void KillSwitchHandler::Record(const Request& request, const std::string& project,
                               const KillSwitchRequest& order, const Json& outcome) {
  // The order's own fields come first and the outcome is added to them, so one entry shows both
  // what was asked, with its reason, and what came of it.
  Json detail(order);
  detail.Merge(outcome);
  AppendChangeLog(db_, request,
                  {.entity_type = "project",
                   .entity_id = project,
                   .action = "killswitch",
                   .detail = std::move(detail)});
}

}  // namespace loom::corvane::handler
