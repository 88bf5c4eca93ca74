/*
 * Pauses a project's auto-ops loop on its engine and tells whether the loop is running. Both
 * operations first obtain the target from TargetOf, which also fails when forwarding is off, and
 * then make one engine call of bounded length. Pausing posts to the engine directly, while the
 * running state comes from the configuration that RemoteConfig reads.
 */
#include "platform/service/engine/remote_loop.h"

#include "base/http/status.h"
#include "base/log/log.h"
#include "platform/service/engine/remote_config.h"
#include "protocol/identity.h"

namespace loom::platform::service {
namespace {

// Bounds the engine call alone; looking up the credentials runs under the caller's context.
constexpr Duration kCallTimeout = 10s;
// Names the platform, rather than a person, as the one who paused.
constexpr auto kChannel = "platform-billing";

}  // namespace

Result<void> RemoteLoop::Pause(const Context& ctx, uint64_t project_id,
                               std::string_view reason) const {
  const EngineTarget target = TRY(TargetOf(ctx, project_id));
  const auto answer = TRY(
      client_->Forward(ctx.WithTimeout(kCallTimeout), target,
                       {.method = "POST",
                        .path = fmt::format("/api/v1/projects/{}/autoops/pause", target.project_id),
                        .headers = {{std::string(protocol::kHeaderMachineChannel), kChannel}},
                        .body = Json{{"reason", reason}}.Encode()}),
      "暂停请求失败");
  const Json envelope = Json::ParseOrNull(answer.body);
  // Both must hold, since an answer with HTTP 200 can still carry a code that refuses the pause.
  if (answer.status != http::kStatusOk || envelope["code"].Int() != 0) {
    return Errorf("执行域拒绝暂停（HTTP {}）：{}", answer.status, AnswerExcerpt(answer.body));
  }
  log::Info("auto-ops loop paused on execution plane",
            {{"project_id", project_id}, {"reason", reason}});
  return {};
}

Result<bool> RemoteLoop::IsRunning(const Context& ctx, uint64_t project_id) const {
  const EngineTarget target = TRY(TargetOf(ctx, project_id));
  const auto config = RemoteConfig(*client_, target).ReadBack(ctx.WithTimeout(kCallTimeout));
  // An unreadable configuration is an error and not false, so a caller cannot mistake an
  // unreachable engine for a stopped loop.
  if (!config) return Errorf("读取执行域自动运营配置失败");
  return (*config)["loop_running"].Bool();
}

Result<EngineTarget> RemoteLoop::TargetOf(const Context& ctx, uint64_t project_id) const {
  // Pause and IsRunning use client_ without a check of their own, so they must call this first.
  if (client_ == nullptr) return Errorf("平台未开启执行域转发");
  return EngineTarget::Of(
      TRY(credentials_.ResolveSecret(ctx, std::to_string(project_id)), "读取执行域凭据失败"));
}

}  // namespace loom::platform::service
