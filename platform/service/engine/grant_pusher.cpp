/*
 * Registers a project with the host by sending it the project's HMAC secret and company.
 * PushGrantLogged sets the time limit and notes the outcome in the project's trail, while
 * PushGrant resolves the live instance, sends the grant and checks the answer. Two secrets are
 * involved and must not be swapped: the engine's travels in the body, and the host's admin secret
 * signs the request.
 */
#include "platform/service/engine/grant_pusher.h"

#include "base/core/text.h"
#include "base/http/status.h"
#include "base/log/log.h"
#include "platform/service/engine/corvane_client.h"
#include "protocol/signature.h"

namespace loom::platform::service {
namespace {

constexpr Duration kPushTimeout = 10s;
constexpr size_t kMaxAnswerBytes = 4096;

struct HostAnswer {
  int64_t code = 0;
  std::string message;
};
JSON_FIELDS(HostAnswer, code, message);

// Status 200 alone is not acceptance, as the host also answers with a code of its own: 200 with
// {"code":3} is an error, and only code 0 passes.
Result<void> CheckAnswer(int status, std::string_view body) {
  if (status != http::kStatusOk) {
    // Line breaks become spaces, which keeps the excerpt on one line of the message.
    return Errorf("grant push 返回 HTTP {}: {}", status,
                  AnswerExcerpt(ReplaceAll(ReplaceAll(body, "\n", " "), "\r", " ")));
  }
  const auto answer = TRY(json::Decode<HostAnswer>(body), "grant push 响应解析失败");
  if (answer.code == 0) return {};
  return Errorf("grant push 被宿主拒绝: code={} {}", answer.code, Trim(answer.message));
}

}  // namespace

// Has three outcomes: an empty optional when pushing is switched off, an error when it is on but
// the settings cannot be used, and otherwise the host.
Result<std::optional<GrantHost>> GrantHost::From(const config::GrantPushConfig& config) {
  if (!config.enabled) return std::optional<GrantHost>();
  // Trailing slashes go because GrantRequest appends a path that begins with one. Trimming first
  // also makes a value of blanks count as empty below.
  GrantHost host{TrimRight(Trim(config.host_url), "/"), Trim(config.host_admin_secret)};
  if (host.url.empty() || host.admin_secret.empty())
    return Errorf("grant_push: host_url 与 host_admin_secret 均不得为空");
  const auto url = http::Url::Parse(host.url);
  if (!url || url->host.empty() || !config::GrantPushHostAllowed(*url))
    return Errorf("grant_push: host_url 仅允许环回 http 或 https（收到 {}）", host.url);
  return std::optional(std::move(host));
}

Result<void> GrantPusher::PushGrantLogged(uint64_t project_id, uint64_t user_id,
                                          std::string_view trigger) const {
  // Being switched off is a success and leaves no note in the trail.
  if (!enabled()) return {};
  // Starts from a background context, so the push does not end with the request that triggered it.
  // The 10 seconds cover the database lookups as well as the call to the host.
  const auto pushed = PushGrant(Context::Background().WithTimeout(kPushTimeout), project_id);
  // True means that the push went through; a failure is logged here and then noted as a warning.
  if (log::WarnIfFailed(pushed, "grant push failed", {{"project_id", project_id}})) {
    trail_.Note(project_id, Step::kGrantPush, StepStatus::kSuccess,
                fmt::format("grant 已推送宿主执行面（触发：{}，操作人 u{}）", trigger, user_id));
  } else {
    trail_.Note(project_id, Step::kGrantPush, StepStatus::kWarning,
                fmt::format("grant push 失败（触发：{}）：{}", trigger, pushed.error()));
  }
  return pushed;
}

Result<void> GrantPusher::PushGrant(const Context& ctx, uint64_t project_id) const {
  const auto engine = credentials_.Of(
      TRY(credentials_.ResolveInstance(ctx, project_id), "查询项目 {} 活跃实例失败", project_id));
  // Checked before the host is called, since a grant without a secret would give it nothing to
  // verify the project's signatures with.
  if (engine.secret.empty())
    return Errorf("项目 {} 实例 {} 无 HMAC 密钥，无法下发 grant", project_id, engine.instance_id);

  const uint64_t company =
      TRY(credentials_.ProjectCompany(ctx, project_id), "查询项目 {} 所属公司失败", project_id);
  auto answer = TRY(client_.Open(ctx, GrantRequest(engine, company)), "grant push http");
  // An unreadable body counts as empty, so a refusal is still reported by its status.
  TRY(CheckAnswer(answer.status, answer.ReadUpTo(kMaxAnswerBytes).value_or("")));
  log::Info("grant push 成功（宿主执行面已登记该项目准入）", {{"project_id", project_id}});
  return {};
}

// Needs `host_` to be set; PushGrantLogged returns early when pushing is off. A company id of 0,
// which stands for an absent project, is sent as an empty string.
http::ClientRequest GrantPusher::GrantRequest(const EngineCredentials& engine,
                                              uint64_t company_id) const {
  // The host believes no company that a project's signature names but the one of its grant.
  const Json grant{{"company_id", company_id == 0 ? "" : std::to_string(company_id)},
                   {"hmac_secret", engine.secret},
                   {"note", "platform grant push (FIX-012)"},
                   {"project_id", std::to_string(engine.project_id)},
                   {"source", "push"}};
  auto request = http::PostJson(host_->url + "/api/v1/instance/grants", grant.Encode())
                     .With(protocol::kHeaderHostAdmin, protocol::kHostAdminGrant)
                     .With(protocol::kHeaderProjectID, "host");
  // Signing comes last, over the finished body; a later change to the body would no longer match
  // the signature.
  protocol::SignV1(request.headers, host_->admin_secret, timestamps_.Next(request.method),
                   request.body);
  return request;
}

}  // namespace loom::platform::service
