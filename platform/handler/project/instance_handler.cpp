/*
 * Serves the routes under a project that attach an engine instance to it, prove that it runs and
 * manage its secret. A handler passes the project gate first, then binds the body if it takes one,
 * and hands both to a service. TRY ends the handler at the first failure, so a caller without
 * standing is refused before the body is looked at. Confirming and testing the connection ask for
 * membership; the other routes ask for project administration.
 */
#include "platform/handler/project/instance_handler.h"

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::platform::handler {
namespace {

constexpr auto kRotationWarning =
    "密钥已轮换，旧密钥立即失效。请同步更新项目服务器 config.yaml 的 platform.hmac_secret（或重新执行部署脚本）并重启，否则运行中的项目会失联。";

// An absent hmac_secret stays empty, and so does an absent body, which SetInstanceSecret allows.
struct SecretRequest {
  std::string hmac_secret;
};
JSON_FIELDS(SecretRequest, hmac_secret);

}  // namespace

void InstanceHandler::BindRoutes(const RouteGroups& groups) const {
  const auto routes = groups.api.Group(kProjectPath, this);
  routes.Post("/provision", &InstanceHandler::ProvisionInstance);
  routes.Post("/confirm", &InstanceHandler::ConfirmProvision);
  routes.Put("/instance", &InstanceHandler::UpdateInstance);
  routes.Get("/instance/secret", &InstanceHandler::GetInstanceSecret);
  routes.Put("/instance/secret", &InstanceHandler::SetInstanceSecret);
  routes.Post("/instance/grant-push", &InstanceHandler::PushInstanceGrant);
  routes.Get("/connection", &InstanceHandler::TestConnection);
}

Result<Reply> InstanceHandler::ProvisionInstance(Request& request) const {
  using Body = service::ProvisionInstanceRequest;
  const auto project = TRY(gate_.ForAdmin(request));
  // The handler insists on the address alone; whether that address may be used is for the
  // registrar to decide.
  const auto body = TRY(request.Bind<Body>(Required(&Body::ip)));
  return Ok(
      TRY(registrar_.ProvisionInstance(request.context(), project, GetUserID(request), body)));
}

Result<Reply> InstanceHandler::ConfirmProvision(Request& request) const {
  const auto project = TRY(gate_.ForMember(request));
  return OkWithMsg("项目已确认运行",
                   TRY(confirmer_.ConfirmProvision(request.context(), project.id)));
}

Result<Reply> InstanceHandler::UpdateInstance(Request& request) const {
  const auto instance = TRY(InstanceForAdmin(request));
  const auto body = TRY(request.Bind<service::UpdateInstanceRequest>());
  return Ok(
      TRY(registrar_.UpdateInstanceConfig(request.context(), instance, GetUserID(request), body)));
}

Result<Reply> InstanceHandler::GetInstanceSecret(Request& request) const {
  const auto instance = TRY(InstanceForAdmin(request));
  const std::string secret = TRY(secrets_.GetInstanceSecret(instance));
  if (!IsOneOf(request.Query("reveal"), {"1", "true"}))
    return Ok({{"hmac_secret", service::MaskSecret(secret)}});

  // Runs before the plain secret is returned, so that a reveal leaves its trace; the entry names
  // the user and the project but not the secret.
  log::Info("审计：查看实例 HMAC 密钥明文", {{"user_id", GetUserID(request)},
                                             {"project_id", instance.project_id},
                                             {"action", "instance_secret_reveal"}});
  return Ok({{"hmac_secret", secret}});
}

Result<Reply> InstanceHandler::SetInstanceSecret(Request& request) const {
  const auto instance = TRY(InstanceForAdmin(request));
  auto body = TRY(request.BindOptional<SecretRequest>());
  // The answer carries the secret that the service returns, not the one sent, because the request
  // may have held none.
  const std::string secret = TRY(secrets_.SetInstanceSecret(
      request.context(), instance, GetUserID(request), std::move(body.hmac_secret)));
  return Ok({{"hmac_secret", secret}, {"warning", kRotationWarning}});
}

Result<Reply> InstanceHandler::PushInstanceGrant(Request& request) const {
  const auto project = TRY(gate_.ForAdmin(request));
  TRY(secrets_.GrantPush(project.id, GetUserID(request)));
  return OkWithMsg("grant 已推送宿主执行面", {{"project_id", project.id}});
}

Result<Reply> InstanceHandler::TestConnection(Request& request) const {
  const auto project = TRY(gate_.ForMember(request));
  return Ok(TRY(probe_.TestConnection(request.context(), project.id)));
}

// The gate runs inside the lookup's argument, so a refused caller gets the gate's error and learns
// nothing about whether an instance exists.
Result<model::Instance> InstanceHandler::InstanceForAdmin(const Request& request) const {
  return instances_.Current(request.context(), TRY(gate_.ForAdmin(request)).id);
}

}  // namespace loom::platform::handler
