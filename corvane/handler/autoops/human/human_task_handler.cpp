/*
 * Lets people list, create, read, decide, announce and escalate a project's human nodes. Requests
 * on one node go through ReadPath and OwnedNode, which tie the node to the project in the path
 * before anything is changed or sent. The HumanManager stores nodes and decisions, and the
 * NotificationSender relays messages. Notices are secondary: when one cannot be queued, the answer
 * says so and a stored escalation stands. Request bodies are released once parsed, ahead of the
 * database and notification work.
 */
#include "corvane/handler/autoops/human/human_task_handler.h"

#include <utility>

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/http/stream.h"
#include "base/json/syntax_error.h"
#include "base/log/log.h"
#include "corvane/autoops/governance/human/node_notice.h"
#include "corvane/autoops/governance/human/raci.h"
#include "corvane/handler/autoops/human/node_access.h"
#include "corvane/handler/row_stream.h"
#include "corvane/model/autonomy_level.h"

namespace loom::corvane::handler {
namespace {

using model::HumanTaskNode;

// A client cannot link a node to a record, so the references are not among the fields.
struct CreateRequest : autoops::CreateNodeRequest {};
// project_id is not a field either: CreateHumanTask fills it in from the path. Clients write
// "desc" and "sla" for description and sla_override.
JSON_FIELDS(CreateRequest, task_id, node_type, action, cost_ceiling, title,
            JSON_KEY(description, "desc"), autonomy_level, notify_channels, email, raci,
            require_double_sign, degrade_on_timeout, JSON_KEY(sla_override, "sla"));

struct CompleteRequest {
  bool approved = false;
  std::string reply_content;
};
JSON_FIELDS(CompleteRequest, approved, reply_content);

struct NotifyRequest {
  std::vector<std::string> channels;
  std::string message;
};
JSON_FIELDS(NotifyRequest, channels, message);

struct EscalateRequest {
  std::string to_role;
  std::string note;
};
JSON_FIELDS(EscalateRequest, to_role, note);

// A body that is absent, or ends before it is complete, counts as empty.
Result<EscalateRequest> ReadEscalation(Request& request) {
  // An absent body is checked as "{}" and passes on to BindOptional. One cut short, such as
  // {"note": "a, gives an empty request, while other syntax errors are left for BindOptional to
  // report.
  const auto checked = json::Check(request.Body().value_or("{}"));
  if (!checked && checked.error().Is(json::kErrUnexpectedEnd)) return EscalateRequest();
  return request.BindOptional<EscalateRequest>();
}

// The match is exact, so "l2" and "L22" are unknown. An empty level fails here too, which is why
// the caller tests for it first.
bool IsKnownLevel(std::string_view level) {
  using model::AutonomyLevel;
  return IsOneOf(level,
                 {AutonomyLevel::kL0, AutonomyLevel::kL1, AutonomyLevel::kL2, AutonomyLevel::kL3});
}

std::string_view Dispatch(const Result<void>& sent) { return sent ? "queued" : "dropped"; }

// Any non-empty operator name passes; who may decide a node is NodeAccess's concern. The caller
// supplies both texts, so the log and the refusal name the action concerned.
Result<std::string> RequireOperator(const Request& request, const HumanTaskNode& node,
                                    std::string_view warning, std::string refusal) {
  std::string operator_name = RequestOperator(request);
  if (!operator_name.empty()) return operator_name;
  log::Warn(warning, {{"project_id", node.project_id}, {"node_id", node.id}});
  return AppError(kErrForbidden, std::move(refusal));
}

}  // namespace

void HumanTaskHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Get("/human-tasks", &HumanTaskHandler::ListHumanTasks);
  routes.Post("/human-tasks", &HumanTaskHandler::CreateHumanTask);
  routes.Get("/human-tasks/:hid", &HumanTaskHandler::GetHumanTask);
  routes.Post("/human-tasks/:hid/complete", &HumanTaskHandler::CompleteHumanTask);
  routes.Post("/human-tasks/:hid/notify", &HumanTaskHandler::NotifyHumanTask);
  routes.Post("/human-tasks/:hid/escalate", &HumanTaskHandler::EscalateHumanTask);
}

// The project is checked before the id, so a caller without access to the project learns nothing
// about the id. An id such as "x1" or "-1" is an invalid request, not a missing node.
Result<HumanTaskHandler::NodePath> HumanTaskHandler::ReadPath(const Request& request) {
  const auto project = TRY(MustProjectID(request));
  return NodePath{project, TRY_OR(request.UintParam("hid"), Fail(kErrInvalidRequest))};
}

Result<HumanTaskNode> HumanTaskHandler::OwnedNode(const Request& request,
                                                  const NodePath& path) const {
  auto node = TRY_OR(human_.GetNode(request.context(), path.id), Fail(kErrNotFound, error));
  // GetNode looks up by id alone, so without this test a path under one project could reach
  // another project's node.
  if (node.project_id != path.project_id) return Fail(kErrNotFound);
  return node;
}

Result<Reply> HumanTaskHandler::ListHumanTasks(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const Paging paging = ReadPaging(request);
  const autoops::NodeListFilter filter{project, request.Query("task_id"), request.Query("status"),
                                       paging};
  // A node may carry long texts, so the page is read a batch at a time as it is sent.
  const auto found = TRY(human_.ListNodeIDs(request.context(), filter));
  // The total and the ids are settled before the page begins; the rows are then read by id as they
  // go out.
  http::PageStream answer(request, found.total, paging.page, paging.per_page);
  return AddListedRows(answer, human_.Nodes(request.context()), found.list);
}

Result<Reply> HumanTaskHandler::CreateHumanTask(Request& request) {
  const auto project = TRY(MustProjectID(request));
  auto body = TRY_OR(request.Bind<CreateRequest>(), Fail(kErrValidation, error));
  request.ReleaseBody();
  // Only a truly empty title is refused; a single space passes.
  if (body.title.empty()) return Fail(kErrValidation);
  // An empty level is allowed and leaves the choice to the manager, which weighs the action and
  // the project's rules.
  if (!body.autonomy_level.empty() && !IsKnownLevel(body.autonomy_level)) {
    return Fail(kErrValidation);
  }
  // Authority comes before the length checks, so someone who may not name these approvers is told
  // that first.
  TRY(NodeAccess(db_, request, project).MayAuthor(body.raci));
  const auto& nodes = model::HumanTaskNode::Table();
  // Spelling out the first pair is enough to fix the element type of the list. Pointers keep the
  // texts from being copied.
  for (const auto& [column, text] :
       {std::pair{"task_id", &body.task_id}, {"title", &body.title}, {"email", &body.email}}) {
    TRY(db::CheckTextLength(nodes, column, *text));
  }
  body.project_id = project;
  // This may answer with an existing node: repeating a request gives the same node and not a
  // second one.
  return Ok(TRY(human_.CreateNode(request.context(), std::move(body))));
}

Result<Reply> HumanTaskHandler::GetHumanTask(Request& request) {
  const auto path = TRY(ReadPath(request));
  return Ok(TRY(OwnedNode(request, path)));
}

Result<Reply> HumanTaskHandler::CompleteHumanTask(Request& request) {
  const auto path = TRY(ReadPath(request));
  // The body is parsed before the node is looked up, so a missing body is reported even when the
  // node does not exist.
  const auto body = TRY(request.Bind<CompleteRequest>());
  request.ReleaseBody();
  const auto node = TRY(OwnedNode(request, path));
  const NodeAccess access(db_, request, path.project_id);
  // Must precede the decision below, which is final once stored.
  TRY(access.MayDecide(node));

  const Context& ctx = request.context();
  // The two calls take the reply and the operator in opposite order. Take care when editing:
  // swapped arguments could go unnoticed.
  const auto decided =
      body.approved ? human_.CompleteNode(ctx, node.id, body.reply_content, access.operator_name())
                    : human_.RejectNode(ctx, node.id, access.operator_name(), body.reply_content);
  // The node can vanish between OwnedNode and the decision, and then gets the same answer as one
  // that was never there. Other errors leave through TRY below.
  if (!decided && decided.error().Is(ErrorKind::kNotFound)) return Fail(kErrNotFound);
  // An approval need not finish the node: with two signatures required, the first gives
  // "awaiting_second_signer" and the second "completed".
  const std::string status = autoops::NodeCompleteStatus(TRY(decided));
  return Ok({{"node_id", node.id}, {"status", status}});
}

Result<Reply> HumanTaskHandler::NotifyHumanTask(Request& request) {
  const auto path = TRY(ReadPath(request));
  const auto body = TRY(request.Bind<NotifyRequest>());
  request.ReleaseBody();
  const auto node = TRY(OwnedNode(request, path));
  // Checked after OwnedNode, so another project's node still looks missing to a request without an
  // operator.
  TRY(RequireOperator(request, node, "人工节点通知被拒绝：请求未声明任何操作者身份",
                      "缺少操作者身份，拒绝发送通知"));

  // The message is sent from where it lies: a long one is copied only into the notice.
  const std::string built = body.message.empty() ? autoops::BuildNotifyContent(node) : "";
  // Both arms of the conditional are const strings, so it yields a reference to one of them and
  // not a copy. `built` has to live until the call returns.
  const auto sent =
      notifier_.RelayNotification(request.context(), node.project_id, node.title,
                                  body.message.empty() ? built : body.message, body.channels);
  // A refusal is the caller's to correct and is returned as an error. Any other failure still
  // answers Ok, with notified false, dispatch "dropped" and the reason.
  if (!sent && sent.error().refusal() != nullptr) return sent.error();
  log::WarnIfFailed(sent, "人工节点通知外发未入队（站内留底不受影响）",
                    {{"project_id", node.project_id}, {"node_id", node.id}});
  return Ok({{"node_id", node.id},
             {"notified", sent.has_value()},
             {"dispatch", Dispatch(sent)},
             {"dispatch_reason", sent ? "" : sent.error().text()}});
}

Result<Reply> HumanTaskHandler::EscalateHumanTask(Request& request) {
  const auto path = TRY(ReadPath(request));
  auto body = TRY(ReadEscalation(request));
  request.ReleaseBody();
  const auto node = TRY(OwnedNode(request, path));
  const auto operator_name =
      TRY(RequireOperator(request, node, "人工节点升级被拒绝：请求未声明任何操作者身份",
                          "缺少操作者身份，拒绝升级人工节点"));

  const auto level = human_.EscalateNode(request.context(), node.id);
  // The answer must not claim an escalation that was not stored, so this returns before the
  // success log and before any notice.
  if (!level) {
    log::Error("人工节点升级写库失败（应答不再声称已升级）",
               {{"error", level.error()}, {"project_id", node.project_id}, {"node_id", node.id}});
    return AppErrorf(kErrInternal, "升级未落库：{}", level.error());
  }
  log::Info("人工节点已手动升级（/escalate）", {{"project_id", node.project_id},
                                                {"node_id", node.id},
                                                {"operator", operator_name},
                                                {"level", *level}});

  // "not_requested" holds when no role is named. Otherwise Merge replaces it with "queued" or
  // "dropped".
  Json answer{{"node_id", node.id}, {"escalation_level", *level}, {"dispatch", "not_requested"}};
  if (body.to_role.empty()) return Ok(std::move(answer));
  // Naming a role sends a reminder but reassigns nothing, and the answer says so outright. The
  // note is moved away here, while to_role is still needed.
  return Ok(answer.Merge(
      {{"dispatch", AnnounceEscalation(request.context(), node, std::move(body.note))},
       {"reassign_requested", body.to_role},
       {"reassign_executed", false},
       {"reassign_note",
        "本端点只 +1 升级层级并外发提醒，不写入节点归属；如需改派请调整该节点的负责人/RACI"}}));
}

// std::exchange moves the text into a temporary that dies at the end of the formatting statement.
// Left in the parameter, the note would stay in memory throughout the relay call.
std::string_view HumanTaskHandler::AnnounceEscalation(const Context& ctx, const HumanTaskNode& node,
                                                      std::string note) {
  // The note is let go of as soon as the notice holds it.
  const std::string content =
      fmt::format("【升级通知】{}\n原因：{}\n请尽快处理", node.title, std::exchange(note, {}));
  const auto sent =
      notifier_.RelayNotification(ctx, node.project_id, node.title, content, {"feishu"});
  // The new level is already stored, so a failed notice is only logged and reported as "dropped".
  log::WarnIfFailed(sent, "人工节点升级通知外发未入队（站内留底不受影响）",
                    {{"project_id", node.project_id}, {"node_id", node.id}});
  return Dispatch(sent);
}

}  // namespace loom::corvane::handler
