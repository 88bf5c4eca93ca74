#include "corvane/flow/engine.h"

#include <utility>

#include "base/core/paging.h"
#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "base/os/heap.h"
#include "corvane/errors/errors.h"
#include "corvane/flow/flow_graph.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::flow {
namespace {

using model::FlowDefinition, model::FlowInstance, model::FlowStatus;
using Status = model::FlowInstanceStatus;

// What a step adds to an instance's history, besides the edge that it names.
constexpr uint64_t kStepRecord = 160;

// A summary of this many bytes or more has left its graph's texts free in the heap.
constexpr size_t kLongSummary = size_t{1} << 20;

Error FlowNotFound() { return AppError(kErrNotFound, "flow definition not found"); }
Error InstanceNotFound() { return AppError(kErrNotFound, "flow instance not found"); }

// A flow id is unique, so its one row is its newest version.
db::Query<FlowDefinition> Definition(const Context& ctx, const db::Database& db,
                                     std::string_view flow_id) {
  return db.From<FlowDefinition>(ctx).Where("flow_id = ?", flow_id);
}

db::Query<FlowInstance> Instance(const Context& ctx, const db::Database& db,
                                 std::string_view project_id, std::string_view instance_id) {
  return db.From<FlowInstance>(ctx).Where("instance_id = ? AND project_id = ?", instance_id,
                                          project_id);
}

template <typename R>
db::Query<R> Newest(const db::Query<R>& rows, std::string_view status, int64_t limit) {
  return rows.WhereIfSet("status = ?", status)
      .Order("updated_at DESC")
      .Limit(Paging{.per_page = limit}.Normalized().per_page);
}

Result<void> CheckMovable(const FlowInstance& instance) {
  if (instance.status == Status::kComplianceBlock) {
    return AppError(kErrValidation, "流程已被合规拦截（compliance_block），需先处理拦截");
  }
  if (IsOneOf(instance.status, {Status::kCompleted, Status::kFailed, Status::kRejected})) {
    return AppErrorf(kErrValidation, "流程已结束（{}），无法推进", instance.status);
  }
  return {};
}

std::string_view StatusAt(const ParsedNode& node) {
  if (node.type == NodeType::kWait) return Status::kWaitingOffline;
  return node.type == NodeType::kApproval ? Status::kWaitingApproval : Status::kRunning;
}

// What one step changes in the instance's row.
Result<db::Assignments> TakeStep(const FlowGraph& graph, const FlowInstance& instance,
                                 const Step& step, Time now) {
  const Json context =
      Json::Object().Merge(Json::ParseOrNull(instance.context)).Merge(step.context);
  const std::string next =
      TRY(graph.NextNode(instance.current_node_id, step.edge_kind, context), "计算下一节点失败");
  Json history = Json::ParseOrNull(instance.history);
  history.Push({{"node_id", instance.current_node_id},
                {"status", Status::kCompleted},
                {"edge_kind", step.edge_kind},
                {"timestamp", now.Rfc3339()}});

  db::Assignments changes{{"context", context.Encode()}, {"history", history.Encode()}};
  if (next.empty()) {
    changes.insert(changes.end(), {{"status", Status::kCompleted}, {"completed_at", now}});
  } else {
    changes.insert(changes.end(),
                   {{"status", StatusAt(graph.nodes.at(next))}, {"current_node_id", next}});
  }
  return changes;
}

}  // namespace

// jsonb keeps keys in an order of its own; callers get the summary's keys in byte order, as the
// summary was written.
FlowDefinition WithSortedSummary(FlowDefinition flow) {
  const Json summary = Json::ParseOrNull(flow.nodes_json);
  if (summary.IsObject()) flow.nodes_json = summary.Sorted().Encode();
  return flow;
}

// What a flow that was there keeps of its own, with the texts that `written` gave it: they are as
// stored, since the insert repairs them in place.
Result<FlowDefinition> Engine::AsStored(const Context& ctx, FlowDefinition written) const {
  FlowDefinition saved = TRY(Definition(ctx, db_, written.flow_id)
                                 .Select("id, version, status, created_by, created_at, updated_at")
                                 .FirstOr(FlowNotFound()));
  saved.flow_id = std::move(written.flow_id);
  saved.name = std::move(written.name);
  saved.description = std::move(written.description);
  saved.yaml_content = std::move(written.yaml_content);
  saved.nodes_json = std::move(written.nodes_json);
  return saved;
}

Result<FlowDefinition> Engine::SaveFlow(const Context& ctx, SaveFlowInput input) const {
  FlowGraph graph = TRY_OR(ParseFlow(input.yaml_content),
                           AppErrorf(kErrValidation, "解析流程定义失败: {}", error));
  // The texts move into the record, which is answered as stored: a long definition is neither
  // copied along the way nor read back.
  FlowDefinition written{
      .flow_id = input.flow_id.empty() ? crypto::ShortId("flow_") : std::move(input.flow_id),
      .name = std::move(input.name),
      .version = 1,
      .description = std::move(input.description),
      .yaml_content = std::move(input.yaml_content),
      .nodes_json = std::move(graph).Summary(),
      .status = FlowStatus::kDraft,
      .created_by = std::move(input.created_by)};
  // The graph gave up its texts as the summary was written. Many short ones stay the engine's,
  // beside the copies that the write makes, unless given back.
  if (written.nodes_json.size() >= kLongSummary) os::GiveBackFreeMemory();
  written.charged_project_id = llm::ChargedProjectID(ctx);
  const uint64_t kept = written.flow_id.size() + written.name.size() + written.description.size() +
                        written.yaml_content.size() + written.nodes_json.size() +
                        written.created_by.size();
  // The summary goes in a statement of its own, so that the write holds a second copy of one long
  // text at a time rather than of both.
  std::string nodes_json = std::exchange(written.nodes_json, {});
  TRY(rows_.KeepCharged(ctx, kept, [&] {
    return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
      TRY(tx.Upsert(
          ctx, written, {"flow_id"},
          {db::Excluded("name"), db::Excluded("description"), db::Excluded("yaml_content"),
           db::Excluded("updated_at"), db::Excluded("charged_project_id")}));
      db::Assignments summary;  // not from a list of initialisers, which would copy it once more
      summary.push_back({"nodes_json", nodes_json});
      TRY(Definition(ctx, tx, written.flow_id).UpdateUnstamped(std::move(summary)));
      return {};
    });
  }));
  written.nodes_json = std::move(nodes_json);
  // jsonb keeps no escaped NUL, so a summary that holds one is answered as it was stored.
  const bool escapes_nul = written.nodes_json.contains("\\u0000");
  FlowDefinition saved =
      TRY(escapes_nul ? GetFlow(ctx, written.flow_id) : AsStored(ctx, std::move(written)));
  log::Info("flow definition saved", {{"flow_id", saved.flow_id}, {"version", saved.version}});
  return saved;
}

Result<void> Engine::ActivateFlow(const Context& ctx, std::string_view flow_id) const {
  return SetFlowStatus(ctx, flow_id, FlowStatus::kActive);
}

Result<void> Engine::DeactivateFlow(const Context& ctx, std::string_view flow_id) const {
  return SetFlowStatus(ctx, flow_id, FlowStatus::kInactive);
}

Result<void> Engine::SetFlowStatus(const Context& ctx, std::string_view flow_id,
                                   std::string_view status) const {
  if (TRY(Definition(ctx, db_, flow_id).Update({{"status", status}})) == 0) return FlowNotFound();
  return {};
}

Result<FlowDefinition> Engine::GetFlow(const Context& ctx, std::string_view flow_id) const {
  return WithSortedSummary(TRY(Definition(ctx, db_, flow_id).FirstOr(FlowNotFound())));
}

db::Query<FlowDefinition> Engine::ListFlows(const Context& ctx, std::string_view status,
                                            int64_t limit) const {
  return Newest(db_.From<FlowDefinition>(ctx), status, limit);
}

Result<FlowInstance> Engine::StartInstance(const Context& ctx, StartInstanceInput input) const {
  // An id longer than the column names no definition: it is not sent to the database.
  if (!db::CheckTextLength(FlowDefinition::Table(), "flow_id", input.flow_id)) {
    return FlowNotFound();
  }
  // The graph is read anew from the definition, so its stored summary, as long as the definition,
  // is not fetched.
  const FlowDefinition flow = TRY(Definition(ctx, db_, input.flow_id)
                                      .Select("flow_id, version, status, yaml_content")
                                      .FirstOr(FlowNotFound()));
  if (flow.status != FlowStatus::kActive)
    return AppErrorf(kErrValidation, "流程未激活，当前状态: {}", flow.status);
  const FlowGraph graph = TRY(ParseFlow(flow.yaml_content), "流程定义解析失败（数据已损坏）");

  FlowInstance instance{.instance_id = crypto::ShortId("fi_", 16),
                        .flow_id = flow.flow_id,
                        .flow_version = flow.version,
                        .project_id = input.project_id,
                        .task_id = input.task_id,
                        .current_node_id = graph.start_id,
                        .status = Status::kRunning,
                        // Kept as it was written while the body was read.
                        .context = std::move(input.context).Take(),
                        .history = "[]",
                        .started_at = db_.Now()};
  const uint64_t kept = instance.task_id.size() + instance.context.size() +
                        instance.history.size() + instance.current_node_id.size();
  TRY(rows_.Keep(ctx, instance.project_id, kept, [&] { return db_.Create(ctx, instance); }));
  log::Info("flow instance started", {{"instance_id", instance.instance_id},
                                      {"flow_id", flow.flow_id},
                                      {"start_node", graph.start_id}});
  return instance;
}

Result<FlowInstance> Engine::AdvanceInstance(const Context& ctx, std::string_view project_id,
                                             std::string_view instance_id, const Step& step) const {
  // The step's context replaces keys of the instance's own, so it adds no more than itself.
  const uint64_t kept = json::Encode(step.context).size() + step.edge_kind.size() + kStepRecord;
  FlowInstance after;
  TRY(rows_.Keep(ctx, project_id, kept, [&] {
    return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
      const auto row = Instance(ctx, tx, project_id, instance_id);
      const FlowInstance before = TRY(row.ForUpdate().FirstOr(InstanceNotFound()));
      TRY(CheckMovable(before));
      const FlowDefinition flow =
          TRY(Definition(ctx, tx, before.flow_id).Select("yaml_content").FirstOr(FlowNotFound()));
      const FlowGraph graph = TRY(ParseFlow(flow.yaml_content), "流程定义解析失败");
      const db::Assignments changes = TRY(TakeStep(graph, before, step, tx.Now()));
      TRY(row.Update(changes));

      after = TRY(row.First());
      log::Info("flow instance advanced",
                {{"instance_id", instance_id},
                 {"from", before.current_node_id},
                 {"to", after.completed_at ? "" : after.current_node_id}});
      return {};
    });
  }));
  return after;
}

Result<void> Engine::ResumeFromCompliance(const Context& ctx, std::string_view instance_id) const {
  const int64_t resumed =
      TRY(db_.From<FlowInstance>(ctx)
              .Where("instance_id = ? AND status = ?", instance_id, Status::kComplianceBlock)
              .Update({{"status", Status::kRunning}}));
  if (resumed == 0) return AppError(kErrValidation, "流程实例不在 compliance_block 状态");
  return {};
}

Result<FlowInstance> Engine::GetInstance(const Context& ctx, std::string_view project_id,
                                         std::string_view instance_id) const {
  return Instance(ctx, db_, project_id, instance_id).FirstOr(InstanceNotFound());
}

db::Query<FlowInstance> Engine::ListInstances(const Context& ctx, std::string_view project_id,
                                              std::string_view status, int64_t limit) const {
  return Newest(db_.From<FlowInstance>(ctx).Where("project_id = ?", project_id), status, limit);
}

}  // namespace loom::corvane::flow
