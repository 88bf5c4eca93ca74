#include "platform/handler/project/cloud_handler.h"

#include "base/core/text.h"

namespace loom::platform::handler {

void CloudHandler::BindRoutes(const RouteGroups& groups) const {
  const auto project = groups.api.Group(kProjectPath, this);
  project.Post("/provision-cvm", &CloudHandler::ProvisionCVM);
  project.Get("/deploy-script", &CloudHandler::GetDeployScript);

  const auto instance = groups.api.Group(kProjectPath).Group("/instance");
  instance.Post("/restart", Performing(cloud::Action::kReboot, "重启请求已发送"));
  instance.Post("/stop", Performing(cloud::Action::kStop, "停止请求已发送"));
  instance.Post("/start", Performing(cloud::Action::kStart, "启动请求已发送"));
  instance.Post("/terminate", Performing(cloud::Action::kTerminate, "实例已销毁"));

  const auto catalogue = groups.api.Group("/cloud", this);
  catalogue.Get("/instance-types", &CloudHandler::ListInstanceTypes);
  catalogue.Get("/providers", &CloudHandler::ListCloudProviders);
}

Result<Reply> CloudHandler::ProvisionCVM(Request& request) const {
  using Body = service::ProvisionCVMRequest;
  constexpr int kStatusAccepted = 202;
  const auto project = TRY(gate_.ForAdmin(request));
  const auto body =
      TRY(request.Bind<Body>(Required(&Body::provider, &Body::region, &Body::spec, &Body::password),
                             OneOf(&Body::provider, "tencentcloud linode"),
                             Min(&Body::password, 12), Max(&Body::password, 64)));
  TRY(clouds_.Find(body.provider));
  if (!clouds_.Allows(body.provider, body.spec))
    return AppErrorf(kErrInvalidRequest, "规格 {} 不在允许列表中", body.spec);

  const auto instance = TRY(orchestrator_.ProvisionCVMInstance(request.context(), project, body));
  return http::EnvelopeReply(kStatusAccepted, 0, "开通任务已提交，请通过 WS 订阅进度",
                             Json(instance));
}

Result<Reply> CloudHandler::GetDeployScript(Request& request) const {
  const auto project = TRY(gate_.ForAdmin(request));
  const std::string script = TRY(orchestrator_.GetDeployScript(request.context(), project));
  return Ok({{"script", script}});
}

Reply CloudHandler::ListInstanceTypes(Request& request) const {
  const std::string asked = request.Query("provider");
  const auto offer = clouds_.offers().find(FirstNonEmpty({asked, clouds_.DefaultName()}));
  Json answer{{"instance_types", offer == clouds_.offers().end() ? Json() : Json(offer->second)}};
  if (!asked.empty()) answer.Set("provider", asked);
  return Ok(std::move(answer));
}

Reply CloudHandler::ListCloudProviders(Request& /*request*/) const {
  Json providers = Json::Array();
  for (const auto& [name, types] : clouds_.offers())
    providers.Push({{"name", name}, {"instance_types", types}});
  return Ok({{"providers", providers}});
}

http::Handler CloudHandler::Performing(cloud::Action action, std::string_view answer) const {
  return [this, action, answer](Request& request) -> Result<Reply> {
    const auto project = TRY(gate_.ForMember(request));
    TRY(instances_.Perform(request.context(), project.id, action));
    return OkWithMsg(answer);
  };
}

}  // namespace loom::platform::handler
