/*
 * Forwards users' project requests to the engine that runs the project. Forward is the path they
 * all take: it escapes the target path, reads the body, settles and authorises the project, and
 * then builds a call with fresh identity headers. The call goes to the project's own instance if
 * one resolves, or else to the static engine if the project is the bound one. Answers come back
 * through Relay, or through RelayStream when the client accepts an event stream. The order
 * matters, since nothing may reach an engine before the project has been authorised.
 */
#include "platform/handler/forward/project_forward_handler.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/http/stream.h"
#include "base/log/log.h"
#include "platform/handler/forward/relay.h"
#include "platform/handler/surface.h"
#include "protocol/identity.h"

namespace loom::platform::handler {
namespace {

using service::EngineCall, service::EngineTarget;

constexpr auto kProjectParameter = "project_id";

// Text that does not parse and the number 0 are both errors, so an ID returned from here is never
// 0. The source serves only the error message.
Result<uint64_t> NamedProject(std::string_view text, std::string_view source) {
  if (const uint64_t id = ParseUint(text).value_or(0)) return id;
  return Errorf("项目标识无法解析为项目 ID（来源 {}）", source);
}

// Without the user's access token, and naming no other project than the one that was authorised.
http::Query ForwardedQuery(const Request& request, uint64_t project_id) {
  http::Query query;
  for (const auto& [name, value] : request.query()) {
    if (name != "token") query.Add(name, value);
  }
  // Overwrites a project the client named itself: with project 1 authorised, project_id=99&token=x
  // becomes project_id=1.
  if (query.Has(kProjectParameter)) query.Set(kProjectParameter, std::to_string(project_id));
  return query;
}

// The engine's requests that may set a project's loop going, however the path is spelt: a start or
// resume of the loop, and a change of the agents' budget, since one that brings the budget out of
// a meltdown resumes the loop.
bool MaySetLoopGoing(std::string_view method, std::string_view path) {
  std::vector<std::string> segments = Split(path, "/");
  // Empty segments come from leading, doubled or trailing slashes. Without them /autoops//start/
  // ends in autoops and start, just as /autoops/start does.
  std::erase(segments, "");
  // The lines below index the last two segments, so there must be at least two.
  if (segments.size() < 2) return false;
  const std::string& parent = segments[segments.size() - 2];
  const std::string& last = segments.back();
  // A start or resume counts with any method, a budget only with PUT, so reading the budget needs
  // no wallet check.
  return (parent == "autoops" && IsOneOf(last, {"start", "resume"})) ||
         (method == "PUT" && parent == "resource" && last == "budget");
}

}  // namespace

ProjectForwardHandler::ProjectForwardHandler(const service::CorvaneClient& client,
                                             const service::HMACCredentialStore& credentials,
                                             const service::ProjectAccess& access,
                                             const service::ProjectPauser& pauser,
                                             uint64_t bound_project_id)
    : client_(client),
      credentials_(credentials),
      access_(access),
      pauser_(pauser),
      bound_project_id_(bound_project_id) {
  if (bound_project_id != 0) {
    log::Info("forwarding is bound to a project", {{"project_id", bound_project_id}});
  } else {
    log::Warn(
        "no project is bound: forwarded requests that name no project are refused; a deployment with a single engine should set corvane_forward.bound_project_id");
  }
}

void ProjectForwardHandler::BindRoutes(const RouteGroups& groups) const {
  const auto routes = groups.api.Group("/projects/:projectId");
  // The routes capture this, so the handler must outlive them. The engine gets the same path as
  // the platform, project prefix included.
  const auto same_path = [this](Request& request) { return Forward(request, request.path()); };
  routes.Any("/autoops/*action", same_path);
  routes.Any("/meetings", same_path);
  routes.Any("/meetings/*action", same_path);
  // The ledger's path loses its project prefix: /api/v1/projects/1/ledger/entries becomes
  // /api/v1/ledger/entries. The project then travels in the identity and the query.
  routes.Any("/ledger/*action", [this](Request& request) {
    return Forward(request, "/api/v1/ledger" + request.Param("action"));
  });
}

Result<Reply> ProjectForwardHandler::Forward(Request& request, std::string_view target_path) const {
  // Comes first, so a path with a dot segment is answered as an unknown route before the body is
  // read or a project looked up.
  const auto path = EscapeEnginePath(target_path);
  if (!path) return UnmatchedPath();
  const std::string_view body = TRY_OR(request.Body(), UnreadableBody(error));
  const Reachable project = TRY(AuthorizedProject(request));
  const uint64_t project_id = project.id;
  // Must follow the authorisation, so that the wallet is checked for a project the caller may
  // reach, and precede the call, since the engine would act on it at once. It tests the decoded
  // path, so escaping a letter does not avoid it.
  if (MaySetLoopGoing(request.method(), target_path))
    TRY(pauser_.RequireWalletPays(request.context(), project_id));

  EngineCall call{.method = request.method(),
                  .path = *path,
                  .query = ForwardedQuery(request, project_id),
                  .headers = IdentityHeaders(request, project),
                  .body = std::string(body)};
  // The one header copied from the client here. The others come from IdentityHeaders, so the
  // client's Authorization goes no further.
  call.headers.Set("Content-Type", request.Header("Content-Type"));

  const auto target = ResolveInstanceTarget(request.context(), project_id);
  if (!target) return ForwardWithoutInstance(request, project_id, std::move(call));
  // Set even if the client sent no project, so an instance is always told which project is meant.
  call.query.Set(kProjectParameter, target->project_id);
  if (request.Header("Accept").contains("text/event-stream"))
    return RelayStream(request, *target, std::move(call));
  return Relay(request, *target, std::move(call), "forward");
}

// The path wins over the header, and both come before the query and the bound project. A path or
// header value that cannot be parsed ends the search with an error instead of giving way to the
// next source.
Result<uint64_t> ProjectForwardHandler::ResolveRouteProject(const Request& request) const {
  if (const auto id = request.Param("projectId"); !id.empty()) return NamedProject(id, "path");
  if (const auto id = request.Header(protocol::kHeaderProjectID); !id.empty())
    return NamedProject(id, "header");
  if (const auto id = NamedProject(request.Query(kProjectParameter), "query")) return id;
  if (bound_project_id_ != 0) return bound_project_id_;
  return Errorf(
      "请求未携带项目标识，且平台未绑定本实例项目（corvane_forward.bound_project_id 未配置）");
}

Result<ProjectForwardHandler::Reachable> ProjectForwardHandler::AuthorizedProject(
    const Request& request) const {
  const auto id = ResolveRouteProject(request);
  if (!id) {
    log::Warn("转发缺少可解析的项目身份，按 fail-close 拒绝",
              {{"path", request.LogPath()}, {"reason", id.error()}});
    // The exact reason stays in the log; the caller gets one general message.
    return AppError(kErrForbidden, "缺少有效的项目标识，拒绝转发");
  }
  const auto caller = middleware::CallerOf(request.context());
  // Has three outcomes: an error ends the request here, a project that was read brings its company
  // along, and an empty result means the caller may pass but no project was read, so its existence
  // is still open.
  const auto read =
      TRY(access_.AuthorizeForward(request.context(), *id, caller.user_id, caller.is_super_admin));
  if (read) return Reachable{*id, read->company_id};  // it exists, since the check read it

  const auto exists = credentials_.ProjectExists(request.context(), *id);
  log::WarnIfFailed(exists, "项目存在性查询失败，退回实例判定（V3-F4）", {{"project_id", *id}});
  // Only a definite no becomes 404. If the query itself failed, the request goes on, and resolving
  // the instance decides.
  if (exists.value_or(true)) return Reachable{*id, std::nullopt};
  log::Warn("转发目标项目在平台库不存在，返回 404（V3-F4）",
            {{"project_id", *id}, {"path", request.LogPath()}});
  return AppError(kErrNotFound, "项目不存在");
}

http::Headers ProjectForwardHandler::IdentityHeaders(const Request& request,
                                                     const Reachable& project) const {
  const auto caller = middleware::CallerOf(request.context());
  // Starts empty rather than from the request's headers, so identity headers that a client sends
  // itself are not passed on.
  http::Headers headers;
  headers.Set(protocol::kHeaderUserID, std::to_string(caller.user_id));
  headers.Set(protocol::kHeaderAuthChannel, protocol::ChannelWord(protocol::Channel::kHuman));
  if (caller.is_super_admin) headers.Set(protocol::kHeaderPlatformAdmin, "1");

  uint64_t company = project.company_id.value_or(0);
  // Looks the company up only if the access check did not read it, which spares a second query.
  if (!project.company_id) {
    const auto found = credentials_.ProjectCompany(request.context(), project.id);
    log::WarnIfFailed(found, "项目公司归属查询失败，本次转发不携带公司身份（退化为 v2 签名）");
    company = found.value_or(0);
  }
  // 0 stands for no known company, whether none was found or the lookup failed. The request still
  // goes out, without the company header.
  if (company != 0) headers.Set(protocol::kHeaderCompanyID, std::to_string(company));
  return headers;
}

std::optional<EngineTarget> ProjectForwardHandler::ResolveInstanceTarget(
    const Context& ctx, uint64_t project_id) const {
  // A failed lookup and an instance without an IP both end as an empty result, so Forward handles
  // them alike; the log tells them apart.
  const auto engine = credentials_.ResolveSecret(ctx, std::to_string(project_id));
  if (!log::WarnIfFailed(engine, "未解析到可用项目实例（无实例行或未配置密钥）",
                         {{"project_id", project_id}}))
    return std::nullopt;
  if (!engine->ip.empty()) return EngineTarget::Of(*engine);
  log::Warn("项目实例缺少 IP 或 HMAC 密钥，无法动态路由", {{"project_id", project_id}});
  return std::nullopt;
}

Reply ProjectForwardHandler::ForwardWithoutInstance(Request& request, uint64_t project_id,
                                                    EngineCall call) const {
  // A project ID is never 0 by now, so with no project bound this comparison cannot hold and the
  // static engine is not used.
  if (project_id == bound_project_id_)
    return Relay(request, client_.static_engine(), std::move(call), "static_forward");
  log::Error("未解析到项目实例且路由身份不等于本实例绑定项目，拒绝静态兜底转发（N-02）",
             {{"route_project_id", project_id},
              {"bound_project_id", bound_project_id_},
              {"path", request.LogPath()}});
  return NoInstance();
}

Reply ProjectForwardHandler::Relay(Request& request, const EngineTarget& target, EngineCall call,
                                   std::string_view action) const {
  // A failure to open the call becomes a finished 502 reply here, which is why this returns a
  // Reply and not a Result.
  auto answer = TRY_OR(client_.OpenForward(request.context(), target, std::move(call)),
                       UpstreamFailure(request, action, error));
  return RelayAnswer(request, answer, action);
}

Reply ProjectForwardHandler::RelayStream(Request& request, const EngineTarget& target,
                                         EngineCall call) const {
  auto upstream = TRY_OR(client_.StreamForward(request.context(), target, std::move(call)),
                         UpstreamFailure(request, "stream_forward", error));
  // Done before the reply stream is made, because headers have to go out ahead of the body.
  for (const auto& [name, value] : upstream.headers) request.reply_headers().Set(name, value);

  http::ReplyStream stream(request, upstream.status);
  if (const auto passed = stream.Pass(upstream); !passed) {
    // Breaks off as the engine's did, rather than ending as if whole; a browser that left is no
    // failure of the engine's.
    if (!request.context().Done())
      std::ignore = UpstreamFailure(request, "stream_forward", passed.error());
    return stream.Cut();
  }
  return stream.Finish();
}

}  // namespace loom::platform::handler
