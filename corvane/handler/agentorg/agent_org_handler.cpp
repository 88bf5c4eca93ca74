/*
 * Answers the /agent-org requests about agents: it binds the body or query, settles which project
 * is calling, and hands the work to org_. Where a request names a project, it has to be the
 * verified one; where it names an agent, OwnAgent reads the row and compares its project before
 * org_ acts on it. Texts bound for columns are measured before a row is built from them, and large
 * bodies are released once they are bound. Lists and the tree are streamed, so a failure can still
 * become an ordinary error only until the first bytes are out.
 */
#include "corvane/handler/agentorg/agent_org_handler.h"

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/http/stream.h"
#include "corvane/handler/agentorg/named_project.h"
#include "corvane/handler/row_stream.h"
#include "corvane/model/agent.h"

namespace loom::corvane::handler {
namespace {

struct TransferRequest {
  std::string owner_id;
};
JSON_FIELDS(TransferRequest, owner_id);

struct StatusRequest {
  std::string status;
};
JSON_FIELDS(StatusRequest, status);

// The optional tells a body without permissions from one with an empty list. UpdatePermissions
// stores both as no permissions, but its reply gives back what was bound.
struct PermissionsRequest {
  std::optional<std::vector<std::string>> permissions;
};
JSON_FIELDS(PermissionsRequest, permissions);

// A body without skills binds as an empty list, which leaves the agent with no skills at all
// rather than changing nothing.
struct BindSkillsRequest {
  std::vector<agent::SkillBinding> skills;
};
JSON_FIELDS(BindSkillsRequest, skills);

// What an agent keeps of the texts it is created with: one longer than its column is refused before
// it is copied on to the row.
Result<void> CheckLengths(const agent::CreateAgentInput& input) {
  const auto& agents = model::Agent::Table();
  TRY(db::CheckTextLength(agents, "company_id", input.company_id));
  TRY(db::CheckTextLength(agents, "name", input.name));
  TRY(db::CheckTextLength(agents, "role", input.role));
  TRY(db::CheckTextLength(agents, "type", input.type));
  TRY(db::CheckTextLength(agents, "parent_agent_id", input.parent_agent_id));
  return db::CheckTextLength(agents, "owner_id", input.owner_id);
}

// Covers the texts of a rating except agent_id, which OwnAgent has by then matched to a stored
// agent.
Result<void> CheckLengths(const agent::PerformanceInput& input) {
  const auto& records = model::AgentPerformance::Table();
  TRY(db::CheckTextLength(records, "task_id", input.task_id));
  return db::CheckTextLength(records, "rework_reason", input.rework_reason);
}

// The project that a list or tree is asked for. Unlike VerifiedUnlessOther alone, it insists that
// the client names one: an empty project_id is a validation error, another project's is forbidden,
// and what comes back is the verified project.
Result<std::string> QueriedProject(const Request& request) {
  const std::string named = request.Query("project_id");
  if (named.empty()) return AppError(kErrValidation, "project_id is required");
  return VerifiedUnlessOther(request, named);
}

// Writes the organisation's tree into `answer` as Ok(roots) would, each node {"agent": ...,
// "children": [...]}, without children where it has none, reading each agent as it is written.
struct TreeWriter {
  http::PageStream& answer;
  const db::Query<model::Agent>& agents;
  const agent::OrgShape& shape;

  // The node of the row `id`, a root when `first` is none, else one of its parent's children. An
  // agent gone meanwhile is left out, with what stands under it.
  Result<void> Node(uint64_t id, bool* first) const {
    // The row is looked up before anything is written for it, so an agent that is gone leaves
    // neither a comma nor a half-open node. With children A, B and C where A is gone, first is
    // still true at B, which gets no comma, and C gets one.
    auto found = TRY(agents.WhereID(id).FirstOrNone());
    if (!found) return {};
    // Separators between roots are left to the stream, while children are written by hand inside
    // their parent's node and need their own commas.
    if (first == nullptr) {
      answer.Open();
    } else if (!std::exchange(*first, false)) {
      answer.Write(",");
    }
    // Must come before the row is moved into Json below, since the lookup reads its agent_id.
    const auto children = shape.children.find(found->agent_id);
    answer.Write(R"({"agent":)");
    answer.Write(Json(*std::move(found)).Encode());
    if (children != shape.children.end()) {
      answer.Write(R"(,"children":[)");
      bool first_child = true;
      // Recurses one level for each generation, with a first_child of its own at each. A failed
      // read returns at once and leaves the brackets open, so the caller has to give up the
      // answer.
      for (const uint64_t child : children->second) TRY(Node(child, &first_child));
      answer.Write("]");
    }
    answer.Write("}");
    return {};
  }
};

}  // namespace

void AgentOrgHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/agent-org", this);
  routes.Post("/agents", &AgentOrgHandler::CreateAgent);
  routes.Get("/agents", &AgentOrgHandler::ListAgents);
  routes.Get("/tree", &AgentOrgHandler::GetOrgTree);
  routes.Get("/connectors", &AgentOrgHandler::ListConnectors);
  routes.Post("/assign", &AgentOrgHandler::AssignTask);
  routes.Post("/performance", &AgentOrgHandler::RecordPerformance);
  routes.Get("/performance/:agent_id", &AgentOrgHandler::GetPerformance);

  // The routes under one agent's path. Their handlers each go through OwnAgent, directly or by
  // PathAgentID, before touching the agent; a route added here must do the same, as the group
  // itself checks nothing.
  const auto one = groups.api.Group("/agent-org/agents/:agent_id", this);
  one.Get("", &AgentOrgHandler::GetAgent);
  one.Post("/transfer", &AgentOrgHandler::TransferOwner);
  one.Put("/status", &AgentOrgHandler::UpdateStatus);
  one.Get("/permissions", &AgentOrgHandler::GetPermissions);
  one.Put("/permissions", &AgentOrgHandler::UpdatePermissions);
  one.Post("/skills", &AgentOrgHandler::BindSkills);
  one.Get("/skills", &AgentOrgHandler::GetAgentSkills);
  one.Post("/connectors", &AgentOrgHandler::BindConnector);
  one.Get("/connectors", &AgentOrgHandler::GetAgentConnectors);
  one.Delete("/connectors/:connector_id", &AgentOrgHandler::RevokeConnector);
}

Result<Reply> AgentOrgHandler::CreateAgent(Request& request) {
  const auto input = TRY(request.Bind<agent::CreateAgentInput>());
  // Comes before the name lookup, so that a caller cannot learn which names another project uses.
  TRY(VerifiedUnlessOther(request, input.project_id));
  TRY(CheckLengths(input));
  // From here on only input is used, so whatever is needed from the body has to be bound by now.
  request.ReleaseBody();
  // A name that a live agent of the project holds is refused before the agent's texts are copied
  // to its row, and one taken meanwhile is refused as well by the index that keeps names unique.
  const auto taken = [&]() -> Result<bool> {
    return org_.NameTaken(request.context(), input.project_id, input.name);
  };
  const auto refusal = [&] {
    return AppErrorf(kErrValidation, "name {} is already taken by another agent of project {}",
                     Quote(input.name), input.project_id);
  };
  if (TRY(taken())) return refusal();
  auto created = org_.CreateAgent(request.context(), input);
  // A unique violation alone does not prove that the name was the cause, so the name is looked up
  // again. If it is not taken, or the lookup itself fails, the original error is returned below.
  if (!created && created.error().Is(ErrorKind::kUniqueViolation) && taken().value_or(false)) {
    return refusal();
  }
  return Ok(TRY(std::move(created)));
}

Result<Reply> AgentOrgHandler::ListAgents(Request& request) {
  const auto project = TRY(QueriedProject(request));
  // An agent may carry long texts, so the list is sent one agent at a time.
  return StreamRows(request, org_.AgentsOf(request.context(), project, request.Query("type")));
}

Result<Reply> AgentOrgHandler::GetAgent(Request& request) {
  // Called for its error alone: the line below turns whatever OwnAgent reports into not found, and
  // a request without a verified project would otherwise be answered that way too.
  TRY(RequireProject(request));
  return Ok(TRY_OR(OwnAgent(request, request.Param("agent_id")), Fail(kErrNotFound, error)));
}

Result<Reply> AgentOrgHandler::GetOrgTree(Request& request) {
  const auto project = TRY(QueriedProject(request));
  // The shape holds only row ids and how they hang together, which lets the whole tree be laid out
  // without holding the agents' texts.
  const auto shape = TRY(org_.GetOrgShape(request.context(), project));
  // A project without agents to show is answered with null, not with an empty list.
  if (shape.roots.empty()) return Ok(Json());
  const auto agents = org_.AgentsOf(request.context(), project, "");
  http::PageStream answer(request);
  // The writer keeps references to answer, agents and shape, so all three must outlive it.
  const TreeWriter tree{answer, agents, shape};
  for (const uint64_t root : shape.roots) {
    if (auto written = tree.Node(root, nullptr); !written) {
      // Before the first byte the error can still be returned as a normal reply. Later the client
      // already has part of the JSON, so the failure is logged and the stream abandoned; finishing
      // it would pass off a broken tree as complete.
      if (!answer.started()) return written.error();
      log::Error("GetOrgTree: reading an agent failed, the tree is cut off",
                 {{"project_id", project}, {"error", written.error()}});
      return answer.Abandon();
    }
  }
  return answer.Finish();
}

Result<Reply> AgentOrgHandler::TransferOwner(Request& request) {
  const auto body = TRY(request.Bind<TransferRequest>(Required(&TransferRequest::owner_id)));
  const auto agent_id = TRY(PathAgentID(request));
  // The operator is passed along because owning the project is not enough: org_ also decides
  // whether this person may transfer the agent, and can refuse with a code of its own.
  TRY(org_.TransferOwner(request.context(), agent_id, body.owner_id, RequestOperator(request)));
  return OkWithMsg("负责人已转移");
}

Result<Reply> AgentOrgHandler::UpdateStatus(Request& request) {
  const auto body = TRY(request.Bind<StatusRequest>(Required(&StatusRequest::status)));
  const auto agent_id = TRY(PathAgentID(request));
  // Measured against the column before org_ sees it, so an overlong status is refused without an
  // update being tried.
  TRY(db::CheckTextLength(model::Agent::Table(), "status", body.status));
  TRY(org_.UpdateAgentStatus(request.context(), agent_id, body.status));
  return OkWithMsg("状态已更新");
}

Result<Reply> AgentOrgHandler::GetPermissions(Request& request) {
  const auto agent_id = TRY(PathAgentID(request));
  const auto permissions = TRY(org_.GetAgentPermissions(request.context(), agent_id));
  // Sent beside the agent's own permissions, so a client can offer the choices without a list of
  // its own.
  const auto& keys = agent::kAgentPermissionKeys;
  return Ok({{"agent_id", agent_id},
             {"permissions", permissions},
             {"available", std::vector<std::string>(keys.begin(), keys.end())}});
}

Result<Reply> AgentOrgHandler::UpdatePermissions(Request& request) {
  const auto body = TRY(request.Bind<PermissionsRequest>());
  request.ReleaseBody();
  const auto agent_id = TRY(PathAgentID(request));
  // A named empty list lets both arms of the conditional below be const lvalues of one type, so
  // the permissions are passed on without a copy. Being static and const, it is shared by all
  // requests.
  static const std::vector<std::string> kNone;
  TRY(org_.UpdateAgentPermissions(request.context(), agent_id,
                                  body.permissions ? *body.permissions : kNone));
  return OkWithMsg("权限已更新", {{"agent_id", agent_id}, {"permissions", body.permissions}});
}

Result<Reply> AgentOrgHandler::BindSkills(Request& request) {
  const auto body = TRY(request.Bind<BindSkillsRequest>());
  const auto agent_id = TRY(PathAgentID(request));
  TRY(org_.BindSkills(request.context(), agent_id, body.skills));
  return OkWithMsg("技能已绑定");
}

Result<Reply> AgentOrgHandler::GetAgentSkills(Request& request) {
  const auto agent_id = TRY(PathAgentID(request));
  return Ok(TRY(org_.GetAgentSkills(request.context(), agent_id)));
}

Result<Reply> AgentOrgHandler::BindConnector(Request& request) {
  const auto input = TRY(request.Bind<agent::BindConnectorInput>());
  request.ReleaseBody();
  const auto agent_id = TRY(PathAgentID(request));
  TRY(org_.BindConnector(request.context(), agent_id, input));
  return OkWithMsg("连接器已授权");
}

Result<Reply> AgentOrgHandler::GetAgentConnectors(Request& request) {
  const auto agent_id = TRY(PathAgentID(request));
  return Ok(TRY(org_.GetAgentConnectors(request.context(), agent_id)));
}

Result<Reply> AgentOrgHandler::RevokeConnector(Request& request) {
  const auto agent_id = TRY(PathAgentID(request));
  TRY(org_.RevokeConnector(request.context(), agent_id, request.Param("connector_id")));
  return OkWithMsg("授权已撤销");
}

Result<Reply> AgentOrgHandler::ListConnectors(Request& request) {
  // Settles which rows to send before the stream is set up, so a failure here is still an ordinary
  // error reply.
  const auto rows = TRY(org_.ListConnectorRows(request.context(), request.Query("type")));
  // Connectors may carry long texts, so the list is read a batch at a time as it is sent.
  http::PageStream answer(request);
  return AddListedRows(answer, org_.ListedConnectors(request.context()), rows);
}

Result<Reply> AgentOrgHandler::AssignTask(Request& request) {
  const auto input = TRY(request.Bind<agent::AssignTaskInput>());
  request.ReleaseBody();
  TRY(VerifiedUnlessOther(request, input.project_id));
  // The manager is optional. When one is named it must be an agent of the calling project; the row
  // itself is not needed, only the check.
  if (!input.manager_id.empty()) TRY(OwnAgent(request, input.manager_id));
  return Ok(TRY(org_.AssignTask(request.context(), input)));
}

Result<Reply> AgentOrgHandler::RecordPerformance(Request& request) {
  const auto input = TRY(request.Bind<agent::PerformanceInput>());
  // The rating is filed under the project of the agent's row, which OwnAgent has found equal to
  // the caller's, and not under anything the body says.
  const model::Agent agent = TRY(OwnAgent(request, input.agent_id));
  TRY(CheckLengths(input));
  request.ReleaseBody();
  TRY(org_.RecordPerformance(request.context(), agent.project_id, input));
  return OkWithMsg("绩效已记录");
}

Result<Reply> AgentOrgHandler::GetPerformance(Request& request) {
  const auto agent_id = TRY(PathAgentID(request));
  // Without the query parameter, recent is 0.
  const int64_t recent = request.IntQuery("recent", 0);
  return Ok(TRY(org_.GetPerformanceSummary(request.context(), agent_id, recent)));
}

// The gate to a single agent: gives its row only if it belongs to the verified project. A missing
// agent, another project's agent and an overlong id all get the same kErrNotFound, so the answer
// does not reveal that the agent exists elsewhere.
Result<model::Agent> AgentOrgHandler::OwnAgent(const Request& request,
                                               std::string_view agent_id) const {
  const auto project = TRY(RequireProject(request));
  // An id longer than the column names no agent, and is not looked up.
  if (!db::CheckTextLength(model::Agent::Table(), "agent_id", agent_id)) return Fail(kErrNotFound);
  auto found = org_.GetAgent(request.context(), agent_id);
  // Any other failure, such as a database error, is not counted as missing and is returned below
  // as it is.
  const bool missing =
      found ? found->project_id != project : found.error().Is(ErrorKind::kNotFound);
  if (missing) return Fail(kErrNotFound);
  return found;
}

// Returns the id as stored in the row, not the text from the path. It reads the whole agent for
// this, so a handler that needs more of the row should call OwnAgent instead.
Result<std::string> AgentOrgHandler::PathAgentID(const Request& request) const {
  return TRY(OwnAgent(request, request.Param("agent_id"))).agent_id;
}

}  // namespace loom::corvane::handler
