/*
 * Writes a project's run mode, budgets and owner into its engine's configuration and confirms them
 * by reading back. Both writes go through Put and then ReadBack on the same path, and succeed only
 * if the HTTP status, the code in the answer and the values read back all agree. WriteRuntime also
 * reads before it writes, to learn whether the engine already has an AI budget.
 */
#include "platform/service/engine/remote_config.h"

#include "base/core/text.h"
#include "base/http/status.h"
#include "base/log/log.h"
#include "protocol/identity.h"

namespace loom::platform::service {
namespace {

using model::ProjectMode;

constexpr Duration kWriteTimeout = 10s;
constexpr double kBudgetTolerance = 1e-9;

// Both manual modes become kManualReview, and the two automatic ones pass unchanged. An unknown
// mode is an error, which WriteRuntime meets before it sends anything.
Result<std::string> RunModeOf(std::string_view mode) {
  if (IsOneOf(mode, {ProjectMode::kManual, ProjectMode::kManualReview}))
    return std::string(ProjectMode::kManualReview);
  if (IsOneOf(mode, {ProjectMode::kFullAuto, ProjectMode::kSemiAuto})) return std::string(mode);
  return Errorf("未知项目 mode: {}", Quote(mode));
}

}  // namespace

Result<void> RemoteConfig::WriteRuntime(const Context& ctx, std::string_view project_mode,
                                        const model::ProjectBudget& budget) const {
  const std::string run_mode = TRY(RunModeOf(project_mode));
  const auto current = ReadBack(ctx);
  Json body;
  // A failed read leaves the budget out too, since a value set on the engine could otherwise be
  // overwritten unseen. With 0 stored and a limit of 500, 500 is sent; with 200 stored, nothing
  // is.
  if (current && (*current)["ai_budget"].Double() == 0 && budget.token_limit > 0)
    body.Set("ai_budget", budget.token_limit);
  body.Set("auto_ops_enabled", run_mode != ProjectMode::kManualReview);
  // A total of zero is left out of the request rather than sent as a budget of 0.
  if (budget.total_budget > 0) body.Set("budget_total", budget.total_budget);
  body.Set("run_mode", run_mode);

  const auto answer = TRY(Put(ctx, "platform-runtime", body), "下发执行域配置失败");
  if (answer.status != http::kStatusOk)
    return Errorf("下发执行域配置返回 HTTP {}: {}", answer.status, AnswerExcerpt(answer.body));
  // The engine can refuse inside an HTTP 200 answer, so a code other than 0 is a failure as well.
  if (const int64_t code = Json::ParseOrNull(answer.body)["code"].Int())
    return Errorf("下发执行域配置被拒绝: code={}", code);
  TRY(VerifyRuntime(ctx, body));
  log::Info("runtime config pushed to execution plane (FIX-012 §6.1)",
            {{"project_id", target_.project_id}, {"run_mode", run_mode}});
  return {};
}

// Compares the run mode and the AI budget with what was sent; the other fields are not compared.
// An unreadable configuration counts as failure, because the write is then unconfirmed.
Result<void> RemoteConfig::VerifyRuntime(const Context& ctx, const Json& sent) const {
  const auto stored = ReadBack(ctx);
  if (!stored)
    return Errorf("运行配置已下发但回读执行域配置失败（无法确认 run_mode/ai_budget 生效）");
  if (const std::string run_mode = (*stored)["run_mode"].String();
      run_mode != sent["run_mode"].String()) {
    return Errorf("运行配置下发未生效：执行域回读 run_mode={} 期望 {}", Quote(run_mode),
                  Quote(sent["run_mode"].String()));
  }
  const double expected = sent["ai_budget"].Double();
  const double ai_budget = (*stored)["ai_budget"].Double();
  // Asks for at least the budget sent, within the tolerance: after sending 100, a stored 150
  // passes and 99 fails. Nothing is compared when no positive budget was sent.
  if (expected > 0 && expected > ai_budget + kBudgetTolerance)
    return Errorf("AI 预算下发未生效：执行域回读 ai_budget={:.4f} 期望 {:.4f}", ai_budget,
                  expected);
  return {};
}

Result<void> RemoteConfig::WriteOwner(const Context& ctx, std::string_view owner) const {
  const auto answer = TRY(Put(ctx, "platform-control", {{"owner", owner}}), "owner 下发请求失败");
  if (answer.status != http::kStatusOk)
    return Errorf("owner 下发被执行域拒绝（HTTP {}）：{}", answer.status,
                  AnswerExcerpt(answer.body));
  const Json envelope = Json::ParseOrNull(answer.body);
  if (const int64_t code = envelope["code"].Int())
    return Errorf("owner 下发未生效（code={}）：{}", code, envelope["message"].String());

  const auto stored = ReadBack(ctx);
  if (!stored) return Errorf("owner 已下发但回读执行域配置失败（无法确认 owner_user_id 生效）");
  // The match is exact, so a stored 17 does not confirm u17.
  if (const std::string found = (*stored)["owner_user_id"].String(); found != owner)
    return Errorf("owner 下发未生效：执行域回读 owner_user_id={} 期望 {}", Quote(found),
                  Quote(owner));
  log::Info("项目 owner 已下发执行域（project_config.owner_user_id）",
            {{"project_id", target_.project_id}, {"owner", owner}});
  return {};
}

// A failed call, a status other than 200, a body that is no object and a code other than 0 all
// give nothing. Callers choose what that means: WriteRuntime goes on without the AI budget, while
// the checks after a write fail.
std::optional<Json> RemoteConfig::ReadBack(const Context& ctx) const {
  const auto answer = client_.Forward(
      ctx, target_, {.path = Path(), .query = {{"project_id", target_.project_id}}});
  if (!answer || answer->status != http::kStatusOk) return std::nullopt;
  const Json envelope = Json::ParseOrNull(answer->body);
  if (!envelope.IsObject() || envelope["code"].Int() != 0) return std::nullopt;
  return envelope["data"];
}

Result<http::ClientResponse> RemoteConfig::Put(const Context& ctx, std::string channel,
                                               const Json& body) const {
  // The ten seconds cover this one call. The reads before and after it run under the caller's
  // context.
  return client_.Forward(
      ctx.WithTimeout(kWriteTimeout), target_,
      {.method = "PUT",
       .path = Path(),
       .headers = {{std::string(protocol::kHeaderMachineChannel), std::move(channel)}},
       .body = body.Encode()});
}

std::string RemoteConfig::Path() const {
  return fmt::format("/api/v1/projects/{}/autoops/config", target_.project_id);
}

}  // namespace loom::platform::service
