/*
 * Serves a company's list of projects and the single project with its budget, status and logs.
 * Creating and listing take the company from the path and pass the user to the service, as there
 * is no project yet to check. The other handlers load the project through the gate first, where
 * membership is enough, and then let the project service do the work. Rules on the form of a body
 * are kept here; rules that depend on the project's state are left to the services.
 */
#include "platform/handler/project/project_handler.h"

namespace loom::platform::handler {
namespace {

using service::ProjectFields;

// One space-separated list for creating and updating, so that both accept the same modes.
constexpr auto kModes = "full_auto semi_auto manual";

struct TransitionStatusRequest {
  std::string action;
};
JSON_FIELDS(TransitionStatusRequest, action);

// Adds the length limits that creating and updating share to the caller's own rules. Body must be
// ProjectFields or derive from it, since the limits point to its members. A name that is sent
// needs 1 to 128 characters; an update may leave it out, as one that changes just the mode does.
template <typename Body>
Result<Body> BindProject(Request& request, const auto&... further_rules) {
  return request.Bind<Body>(
      further_rules..., Min(&ProjectFields::name, 1), Max(&ProjectFields::name, 128),
      Max(&ProjectFields::type, 64), Max(&ProjectFields::industry, 64),
      Max(&ProjectFields::description, 2048), Max(&ProjectFields::goal, 2048));
}

}  // namespace

void ProjectHandler::BindRoutes(const RouteGroups& groups) const {
  const auto company = groups.api.Group("/companies/:id/projects", this);
  company.Post("", &ProjectHandler::CreateProject);
  company.Get("", &ProjectHandler::ListProjects);

  const auto project = groups.api.Group(kProjectPath, this);
  project.Get("", &ProjectHandler::GetProject);
  project.Put("", &ProjectHandler::UpdateProject);
  project.Delete("", &ProjectHandler::DeleteProject);
  project.Put("/budget", &ProjectHandler::UpdateBudget);
  project.Post("/status", &ProjectHandler::TransitionStatus);
  project.Get("/logs", &ProjectHandler::ListProvisionLogs);
}

Result<Reply> ProjectHandler::CreateProject(Request& request) const {
  using Body = service::CreateProjectRequest;
  const auto company = TRY(PathID(request, "id", "公司"));
  // Mode, provider and password are checked if they are given, so a project can be created without
  // a server or with the default mode.
  auto body = TRY(BindProject<Body>(
      request, Required(&Body::name), Max(&Body::idempotency_key, 64),
      IfGiven(OneOf(&Body::mode, kModes), OneOf(&Body::provider, "tencentcloud linode manual"),
              Min(&Body::password, 12), Max(&Body::password, 64))));
  // The body is moved from, so nothing may read it after this call.
  return Ok(
      TRY(creator_.CreateProject(request.context(), company, GetUserID(request), std::move(body))));
}

Result<Reply> ProjectHandler::ListProjects(Request& request) const {
  const auto company = TRY(PathID(request, "id", "公司"));
  return Ok(TRY(projects_.ListProjects(request.context(), company, GetUserID(request))));
}

Result<Reply> ProjectHandler::GetProject(Request& request) const {
  // Past the gate nothing here can fail: GetProject returns the detail itself and not a Result,
  // which is why it has no TRY around it.
  const auto detail = projects_.GetProject(request.context(), TRY(gate_.ForMember(request)));
  Json answer = detail.project;
  // Budget and instance are added if the project has them; otherwise the key is missing from the
  // answer, not null.
  if (detail.budget) answer.Set("budget", *detail.budget);
  if (detail.instance) answer.Set("instance", *detail.instance);
  return Ok(std::move(answer));
}

Result<Reply> ProjectHandler::UpdateProject(Request& request) const {
  const auto project = TRY(gate_.ForMember(request));
  // Takes the plain fields rather than the creation request, so key, provider and password cannot
  // be changed here.
  const auto fields = TRY(BindProject<ProjectFields>(request, OneOf(&ProjectFields::mode, kModes)));
  return Ok(TRY(projects_.UpdateProject(request.context(), project, fields)));
}

Result<Reply> ProjectHandler::DeleteProject(Request& request) const {
  const auto project = TRY(gate_.ForMember(request));
  TRY(projects_.DeleteProject(request.context(), project));
  return OkWithMsg("项目已删除");
}

Result<Reply> ProjectHandler::UpdateBudget(Request& request) const {
  const auto project = TRY(gate_.ForMember(request));
  const auto fields = TRY(request.Bind<service::BudgetFields>());
  return Ok(TRY(projects_.UpdateBudget(request.context(), project, fields)));
}

Result<Reply> ProjectHandler::TransitionStatus(Request& request) const {
  using Body = TransitionStatusRequest;
  const auto project = TRY(gate_.ForMember(request));
  // Checks that the action is a known word. Whether it fits the current status is the service's
  // decision, as when "start" is refused for a draft.
  const auto body = TRY(request.Bind<Body>(
      Required(&Body::action), OneOf(&Body::action, "start pause resume stop complete")));
  return Ok(TRY(projects_.TransitionStatus(request.context(), project, body.action)));
}

Result<Reply> ProjectHandler::ListProvisionLogs(Request& request) const {
  const auto project = TRY(gate_.ForMember(request));
  return Ok(TRY(projects_.ListProvisionLogs(request.context(), project)));
}

}  // namespace loom::platform::handler
