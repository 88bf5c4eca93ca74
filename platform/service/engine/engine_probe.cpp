/*
 * Tests an engine in two steps: an unsigned health call shows that it can be reached, then a
 * signed read shows that it accepts the shared secret. SelfCheck and Connect fill in a result as
 * they go; the first failure ends the sequence, and the public method puts its text into the
 * result's error. What was set before stays, so an engine with a wrong secret is still reported as
 * reachable.
 */
#include "platform/service/engine/engine_probe.h"

#include "base/http/status.h"
#include "platform/errors/errors.h"

namespace loom::platform::service {

std::optional<SelfCheckResult> EngineProbe::InstanceSelfCheck(
    const Context& ctx, const model::Instance& instance) const {
  if (client_ == nullptr) return std::nullopt;
  SelfCheckResult result;
  const auto checked = SelfCheck(ctx, EngineTarget::Of(credentials_.Of(instance)), result);
  if (!checked) result.error = checked.error().text();
  return result;
}

Result<ConnectionTestResult> EngineProbe::TestConnection(const Context& ctx,
                                                         uint64_t project_id) const {
  if (client_ == nullptr) return AppError(kErrInternal, "连接测试不可用：项目服务器转发未配置");
  ConnectionTestResult result;
  const auto connected = Connect(ctx, project_id, result);
  if (!connected) result.error = connected.error().text();
  // The signed read is the last step of Connect, so its success stands for both fields.
  result.success = result.hmac_ok = connected.has_value();
  return result;
}

Result<void> EngineProbe::SelfCheck(const Context& ctx, const EngineTarget& target,
                                    SelfCheckResult& result) const {
  const Time start = clock_.Now();
  const int health = TRY(client_->Health(ctx, target), "无法连接项目服务器");
  if (health >= 300) return Errorf("项目服务器健康检查返回 HTTP {}", health);
  result.execution_plane_reachable = true;
  result.latency_ms = ToMillis(clock_.Since(start));

  // Must come before the signed read: StreamForward would replace an empty secret with the static
  // engine's, and the answer would say nothing about this instance's own.
  if (target.secret.empty()) return Errorf("实例未配置 HMAC 密钥，无法验签");
  const int status = TRY(SignedReadStatus(ctx, target), "HMAC 验签请求失败");
  if (status != http::kStatusOk)
    return Errorf("HMAC 验证失败（HTTP {}），请确认 grant 已下发/密钥已同步", status);
  result.hmac_verified = true;
  return {};
}

Result<void> EngineProbe::Connect(const Context& ctx, uint64_t project_id,
                                  ConnectionTestResult& result) const {
  constexpr Duration kSignedReadTimeout = 5s;
  const auto engine =
      TRY(credentials_.ResolveSecret(ctx, std::to_string(project_id)), "解析项目服务器实例失败");
  // Filled in before the first call, so that the result names the address even when the engine
  // cannot be reached.
  result.ip = engine.ip;
  result.port = engine.port;

  const auto target = EngineTarget::Of(engine);
  const Time start = clock_.Now();
  // The status is dropped: a 503 counts as reachable here, whereas SelfCheck stops at 300 and
  // above.
  TRY(client_->Health(ctx, target), "无法连接项目服务器");
  result.reachable = true;
  result.latency_ms = ToMillis(clock_.Since(start));

  const int status =
      TRY(SignedReadStatus(ctx.WithTimeout(kSignedReadTimeout), target), "HMAC 请求失败");
  if (status == http::kStatusOk) return {};
  return Errorf("HMAC 验证失败（HTTP {}），请检查 secret 是否同步到项目服务器", status);
}

Result<int> EngineProbe::SignedReadStatus(const Context& ctx, const EngineTarget& target) const {
  const EngineCall read{.path = "/api/v1/features", .query = {{"project_id", target.project_id}}};
  return TRY(client_->Forward(ctx, target, read)).status;
}

}  // namespace loom::platform::service
