#include "corvane/handler/autoops/control/config_handler.h"

#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/handler/autoops/scope.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::handler {
namespace {

Result<void> RequireMachineChannel(const Request& request) {
  const protocol::Channel channel = middleware::AuthChannel(request);
  const std::string operator_name = RequestOperator(request);
  if (channel == protocol::Channel::kMachine && operator_name == middleware::kSystemOperator) {
    return {};
  }
  log::Warn(
      "PUT /autoops/config 的 owner 字段被拒绝：非平台机器控制面通道（自助领权尝试，留痕审计）",
      {{"project_id", VerifiedProjectID(request)},
       {"operator", operator_name},
       {"channel", protocol::ChannelName(channel)},
       {"identity_verified", middleware::VerificationName(RequestIdentity(request).verified)}});
  return AppError(kErrForbidden,
                  "owner 仅接受平台机器控制面（X-Machine-Channel）下发，用户侧不可自助写入");
}

}  // namespace

void AutoOpsConfigHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Get("/config", &AutoOpsConfigHandler::GetConfig);
  routes.Put("/config", &AutoOpsConfigHandler::UpdateConfig);
}

Result<Reply> AutoOpsConfigHandler::GetConfig(Request& request) {
  const auto project = TRY(MustProjectID(request));
  return Ok(TRY(settings_.View(request.context(), project)));
}

Result<Reply> AutoOpsConfigHandler::UpdateConfig(Request& request) {
  const auto project = TRY(MustProjectID(request));
  auto change = TRY(request.Bind<autoops::SettingsChange>());
  request.ReleaseBody();
  if (change.owner) TRY(RequireMachineChannel(request));
  const auto& configs = model::ProjectConfig::Table();
  for (const auto& [column, text] : {std::pair{"run_mode", &change.run_mode},
                                     {"autonomy_level", &change.autonomy_level},
                                     {"kestrix_command", &change.kestrix_command},
                                     {"output_format", &change.output_format},
                                     {"permission_mode", &change.permission_mode}}) {
    if (*text) TRY(db::CheckTextLength(configs, column, **text));
  }
  const auto ai_budget = change.ai_budget, budget_total = change.budget_total;
  const auto before = TRY(settings_.Update(request.context(), project, std::move(change)));

  const auto audit_budget = [&](Json detail) {
    AppendChangeLog(db_, request, {"budget", project, "update", std::move(detail)});
  };
  if (ai_budget) audit_budget({{"from", before->ai_budget}, {"to", ai_budget}});
  if (budget_total) {
    audit_budget({{"from", before->budget_total}, {"to", budget_total}, {"tier", "total"}});
  }
  return Ok({{"project_id", project}, {"updated", before.has_value()}});
}

}  // namespace loom::corvane::handler
