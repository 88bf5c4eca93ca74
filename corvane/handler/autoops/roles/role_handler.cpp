/*
 * Serves the routes for a project's roles: their configuration and its versions, optimisation,
 * experiences and procedure drafts, along with the organisation's documents and a graph of
 * recommended roles. Routes that name a role go through OwnedRole first and then work with the row
 * it found. Roster, role and optimizer services do the storing and reading, while the handlers
 * check input and shape the answers. Bodies are parsed, then released, and their texts moved
 * onwards, so values needed for the answer are taken before each move. Lists that can be long are
 * streamed.
 */
#include "corvane/handler/autoops/roles/role_handler.h"

#include <algorithm>
#include <functional>

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/json/decode.h"
#include "corvane/handler/autoops/leniency.h"
#include "corvane/handler/autoops/roles/run_config.h"
#include "corvane/handler/row_stream.h"
#include "corvane/model/agent.h"
#include "corvane/model/role_version.h"

namespace loom::corvane::handler {
namespace {

using autoops::OptimizeTrigger;
using model::RoleVersion;

struct CreateRequest : autoops::NewRole {
  JsonMap run_config;
};
JSON_FIELDS(CreateRequest, JSON_BASE(autoops::NewRole), run_config);

// The settings inherited from RoleVersionConfig include optionals, so a field the client leaves
// out can be told from one it sets to an empty value.
struct UpdateRequest : autoops::RoleVersionConfig {
  std::string prompt;
  std::string note;
};
JSON_FIELDS(UpdateRequest, prompt, enabled_skills, engine, cli_args, kb_ids, note);

struct OptimizeRequest {
  std::string trigger;
  std::string focus;
};
JSON_FIELDS(OptimizeRequest, trigger, focus);

struct SelectRequest {
  int64_t version = 0;
  bool promote_to_active = false;
  std::string reason;
};
JSON_FIELDS(SelectRequest, version, promote_to_active, reason);

struct ExperienceRequest {
  std::string content;
  std::string source;
  std::string task_id;
  std::string sop;
};
JSON_FIELDS(ExperienceRequest, content, source, task_id, sop);

Reply WholeList(const auto& list) { return Ok({{"list", list}, {"total", list.size()}}); }

Json Summary(const RoleVersion& version) {
  return {{"role_id", version.role_id}, {"version", version.version}, {"status", version.status}};
}

}  // namespace

void RoleHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Get("/roles", &RoleHandler::ListRoles);
  routes.Post("/roles", &RoleHandler::CreateRole);
  routes.Get("/roles/:rid/config", &RoleHandler::GetRoleConfig);
  routes.Put("/roles/:rid/config", &RoleHandler::UpdateRoleConfig);
  routes.Get("/roles/:rid/versions", &RoleHandler::ListRoleVersions);
  routes.Post("/roles/:rid/optimize", &RoleHandler::OptimizeRole);
  routes.Post("/roles/:rid/select-version", &RoleHandler::SelectRoleVersion);
  routes.Post("/roles/:rid/onboard-test", &RoleHandler::OnboardTestRole);
  routes.Get("/roles/:rid/experiences", &RoleHandler::ListRoleExperiences);
  routes.Post("/roles/:rid/experiences", &RoleHandler::RecordRoleExperience);
  routes.Post("/roles/:rid/sop-draft", &RoleHandler::GenerateSopDraft);
  routes.Get("/org-documents", &RoleHandler::ListOrgDocuments);
  routes.Get("/capability-graph", &RoleHandler::GetRoleCapabilityGraph);
}

// Looks the role up under the request's own project. Every route with :rid starts here, so a
// failed lookup ends the request before any version or experience is read or written.
Result<model::Agent> RoleHandler::OwnedRole(const Request& request) const {
  const auto project = TRY(MustProjectID(request));
  return roster_.Find(request.context(), project, request.Param("rid"));
}

Result<Reply> RoleHandler::ListRoles(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const Paging paging = ReadPaging(request);
  return Page(roster_.List(request.context(), project, paging), paging);
}

Result<Reply> RoleHandler::CreateRole(Request& request) {
  const auto project = TRY(MustProjectID(request));
  auto body = TRY_OR(request.Bind<CreateRequest>(), Fail(kErrValidation, error));
  request.ReleaseBody();
  if (body.name.empty()) return Fail(kErrValidation);
  const auto& agents = model::Agent::Table();
  // Checked ahead of Create, whose failures are answered with the database code; a text too long
  // for its column is thus reported by this check instead.
  TRY(db::CheckTextLength(agents, "agent_id", body.role_key));
  TRY(db::CheckTextLength(agents, "name", body.name));
  // Copied because the move below empties the body's name, which the answer still needs.
  const std::string name = body.name;
  const auto config = ReadRunConfig(body.run_config);
  autoops::NewRole role = std::move(body);  // Its texts move on into the rows.
  const auto role_id = TRY(WithCode(
      kErrDBOperation, roster_.Create(request.context(), project, std::move(role), config)));
  return Ok({{"role_id", role_id}, {"name", name}, {"created", true}});
}

Result<Reply> RoleHandler::GetRoleConfig(Request& request) {
  const auto role_id = TRY(OwnedRole(request)).agent_id;
  // Whatever keeps the active version from being read, its absence included, is answered as not
  // found.
  auto active =
      TRY_OR(roles_.GetActiveVersion(request.context(), role_id), Fail(kErrNotFound, error));
  // Taken out before `active` is moved into RunConfigOf, since the parts of the answer are built
  // from the same object.
  const int64_t number = active.version;
  return Ok({{"role_id", role_id},
             {"active_version", number},
             {"run_config", RunConfigOf(std::move(active), {})}});
}

Result<Reply> RoleHandler::UpdateRoleConfig(Request& request) {
  const auto role = TRY(OwnedRole(request));
  const std::string& role_id = role.agent_id;
  auto body = TRY(request.Bind<UpdateRequest>());
  request.ReleaseBody();
  body.engine = Trim(body.engine);
  // A role whose active version cannot be read is still configurable: a default RoleVersion stands
  // in, and its id and number serve as the parent and as the active version in the answer.
  const auto active = roles_.GetActiveVersion(request.context(), role_id).value_or(RoleVersion());
  // What the body sets is answered as it was just encoded; the rest is the parent's, as stored.
  const bool skills = body.enabled_skills.has_value();
  // These flags are noted before the body is moved into Encode, after which its state is not to be
  // relied on.
  const bool args = body.cli_args.has_value();
  const bool kbs = body.kb_ids.has_value();
  // Members are initialised in the order written, so prompt and note leave the body before the
  // cast hands over its RoleVersionConfig part. That part contains neither of them.
  autoops::NewRoleVersion spec{.role_id = role_id,
                               .prompt = std::move(body.prompt),
                               .parent_id = active.id,
                               .note = body.note.empty() ? "手动配置更新" : std::move(body.note),
                               .settings = autoops::RoleVersionSettings::Encode(
                                   std::move(static_cast<autoops::RoleVersionConfig&>(body)))};
  auto version = TRY(roster_.Configure(request.context(), role.project_id, std::move(spec)));
  // Summary copies what it needs from the version, so it must run before the version is moved into
  // RunConfigOf.
  Json answer = Summary(version);
  using Encoded = std::string RoleVersion::*;
  // A null member pointer marks a setting the body did not carry. For a body with cli_args alone
  // the list is null, &RoleVersion::cli_args, null.
  const Encoded none = nullptr;
  answer.Set("run_config",
             RunConfigOf(std::move(version), {skills ? &RoleVersion::enabled_skills : none,
                                              args ? &RoleVersion::cli_args : none,
                                              kbs ? &RoleVersion::kb_ids : none}));
  // This is the number read before Configure ran, so it can differ from the new version's number
  // in the same answer.
  answer.Set("active_version", active.version);
  return Ok(std::move(answer));
}

Result<Reply> RoleHandler::ListRoleVersions(Request& request) {
  const auto role_id = TRY(OwnedRole(request)).agent_id;
  // A version may carry a long prompt, so the list is sent one version at a time.
  return StreamCounted(request, roles_.ListVersions(request.context(), role_id));
}

Result<Reply> RoleHandler::OptimizeRole(Request& request) {
  const auto role_id = TRY(OwnedRole(request)).agent_id;
  const auto body = request.Bind<OptimizeRequest>().value_or(OptimizeRequest());
  request.ReleaseBody();
  // Any trigger but the dialog one, an unknown or empty word included, counts as manual. An empty
  // body therefore starts a manual optimisation with the focus "success_rate".
  const bool dialog = body.trigger == OptimizeTrigger::kDialog;
  return Ok(Summary(TRY(optimizer_.TriggerOptimize(
      request.context(), role_id, dialog ? OptimizeTrigger::kDialog : OptimizeTrigger::kManual,
      FirstNonEmpty({body.focus, "success_rate"})))));
}

Result<Reply> RoleHandler::SelectRoleVersion(Request& request) {
  const auto role_id = TRY(OwnedRole(request)).agent_id;
  auto body = TRY(request.Bind<SelectRequest>());
  request.ReleaseBody();
  // The number is sought among this role's own versions, and the promotion then uses the row id
  // found there. A number that belongs to another role alone is answered as not found.
  const auto versions = TRY(roles_.ListVersionNumbers(request.context(), role_id));
  const auto chosen = std::ranges::find(versions, body.version, &RoleVersion::version);
  if (chosen == versions.end()) return Fail(kErrNotFound);

  const bool activated = body.promote_to_active;
  // A failed promotion returns here, so no entry claims an activation that did not happen.
  if (activated) TRY(roles_.PromoteVersion(request.context(), role_id, chosen->id));
  // An entry is written when a reason is given or nothing was activated. Promoting with an empty
  // reason adds none here, whereas merely selecting a version always does.
  if (!body.reason.empty() || !activated) {
    // The body's form, its reason moved rather than copied.
    Json detail{{"version", body.version}, {"promote_to_active", body.promote_to_active}};
    detail.Set("reason", std::move(body.reason)).Set("activated", activated);
    AppendChangeLog(db_, request, {"role", role_id, "select_version", std::move(detail)});
  }
  return Ok({{"role_id", role_id}, {"version", body.version}, {"activated", activated}});
}

Result<Reply> RoleHandler::OnboardTestRole(Request& request) {
  const auto role_id = TRY(OwnedRole(request)).agent_id;
  // There are three outcomes: an error leaves through TRY, a value is the test to answer with, and
  // an empty result means the test was skipped, which is a success too.
  if (const auto test = TRY(roles_.BeforeOnboardTest(request.context(), role_id))) return Ok(*test);
  return OkWithMsg("已跳过上岗测试", {{"role_id", role_id}, {"skipped", true}});
}

Result<Reply> RoleHandler::ListRoleExperiences(Request& request) {
  const auto role_id = TRY(OwnedRole(request)).agent_id;
  const auto found = roster_.ListExperienceIDs(request.context(), role_id, ReadPaging(request));
  // The page's ids and the total are settled before the stream opens; the rows are then read one
  // by one as they are written, and shown unchanged.
  http::PageStream answer(request, {{"total", found.total}});
  return SendRowsOrEnd(answer, roster_.Experiences(request.context(), role_id), found.list,
                       "ListRoleExperiences：Find 查询角色经验列表失败，返回列表为空",
                       std::identity());
}

Result<Reply> RoleHandler::RecordRoleExperience(Request& request) {
  const auto role = TRY(OwnedRole(request));
  const std::string& role_id = role.agent_id;
  // Content is the one field a client must send; the others may be left out.
  auto body = TRY(request.Bind<ExperienceRequest>(Required(&ExperienceRequest::content)));
  request.ReleaseBody();
  const auto& experiences = model::RoleExperience::Table();
  TRY(db::CheckTextLength(experiences, "task_id", body.task_id));
  TRY(db::CheckTextLength(experiences, "source", body.source));
  // A procedure that is not JSON is the caller's mistake, told before the row is tried.
  if (!body.sop.empty()) TRY_OR(json::Check(body.sop), Fail(kErrBindJSON, error));
  const model::RoleExperience experience{
      .role_id = role_id,
      .task_id = std::move(body.task_id),
      .content = std::move(body.content),
      .source = body.source.empty() ? "manual" : std::move(body.source),
      .sop = std::move(body.sop)};
  return Ok(TRY(roster_.AddExperience(request.context(), role.project_id, experience)));
}

Result<Reply> RoleHandler::GenerateSopDraft(Request& request) {
  const auto role = TRY(OwnedRole(request));
  return Ok({{"role_id", role.agent_id},
             {"sop", json::Encode(roster_.DraftSOP(request.context(), role))}});
}

Result<Reply> RoleHandler::ListOrgDocuments(Request& request) {
  const auto project = TRY(MustProjectID(request));
  // A document may be long, so the list is sent one document at a time.
  return StreamCounted(request,
                       roles_.ListOrgDocuments(request.context(), project, request.Query("type")));
}

Result<Reply> RoleHandler::GetRoleCapabilityGraph(Request& request) {
  // The project id is required but not used further: the graph comes from the library's
  // recommendations and is the same for every project.
  TRY(MustProjectID(request));
  Json categories = Json::Array();
  for (const std::string_view category : agent::kAllCategories) {
    Json roles = Json::Array();
    for (const auto& role : library_.RecommendRoles(category)) {
      roles.Push(
          {{"role_id", role.role_key}, {"role_name", role.role_name}, {"skills", role.skills}});
    }
    // A category without recommended roles is still listed, with an empty array, so clients see
    // the full set of categories.
    categories.Push({{"category", category}, {"roles", roles}});
  }
  return Ok({{"categories", categories}});
}

}  // namespace loom::corvane::handler
