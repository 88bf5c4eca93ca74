/*
 * Offers one event to one listener and reports whether the agent took it. AssignToAgent gets the
 * agent's state from ReadyAgent, then either starts a run through ExecuteAgent or leaves a waiting
 * row through Enqueue, while NotifyExecutive checks employment and only enqueues. The row is
 * stored before a run starts or success is reported, so true means that a row exists. Rows left
 * with status kAssigned are what AssignmentQueue picks up later.
 */
#include "corvane/event/dispatch/hand_over.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/configs/employee_identity.h"

namespace loom::corvane::event {

using agent::AgentState;
using model::AssignmentStatus, model::DispatchMode, model::EventPriority;

HandOver::HandOver(const Context& ctx, const DispatchServices& services, const model::Event& event,
                   const model::AgentConfig& listener)
    : ctx_(ctx),
      services_(services),
      event_(event),
      listener_(listener),
      agent_id_(Trim(listener.agent_id)) {}

bool HandOver::AssignToAgent() const {
  const auto state = ReadyAgent();
  if (!state) {
    RejectDispatch(state.error().text());
    return false;
  }
  if (*state == AgentState::kIdle) return ExecuteAgent(DispatchMode::kAsync);
  // Priority does not matter here: for an agent that is neither idle nor busy, even an urgent
  // event is queued.
  if (*state != AgentState::kBusy) {
    return Enqueue("coordinator: starting 态排队分配行未落库 ⇒ 本次派单判为失败（不回 agentID）");
  }

  if (event_.priority == EventPriority::kUrgent) {
    log::Info("coordinator: urgent event, creating parallel run",
              {{"agent_id", agent_id_}, {"event_id", event_.event_id}});
    return ExecuteAgent(DispatchMode::kMulti);
  }
  // Reached by a busy agent's events that are not urgent. A priority that is neither low nor
  // normal, also an unknown one, is queued just the same and differs only in what is logged.
  if (event_.priority != EventPriority::kLow && event_.priority != EventPriority::kNormal) {
    return Enqueue(
        "coordinator: important 事件排队分配行未落库 ⇒ 本次派单判为失败（不回 agentID）");
  }
  if (!Enqueue("coordinator: 排队分配行未落库 ⇒ 本次派单判为失败（不回 agentID）")) return false;
  log::Info("coordinator: agent busy, event queued for later",
            {{"agent_id", agent_id_}, {"event_id", event_.event_id}});
  return true;
}

// Does not look at the agent's state or start it. Even an idle executive gets its run from the
// queue, which starts the agent if it has no status.
bool HandOver::NotifyExecutive() const {
  if (const auto employed = CheckEmployment(); !employed) {
    RejectDispatch(fmt::format("高管通知落空：{}", employed.error()));
    return false;
  }
  if (!Enqueue("coordinator: 高管通知的分配行未落库 ⇒ 巡检链无交接物，本次通知判为失败"))
    return false;
  log::Info("coordinator: executive agent notified of important event",
            {{"agent_id", agent_id_},
             {"agent_name", listener_.agent_name},
             {"event_id", event_.event_id},
             {"priority", event_.priority}});
  // Announced as soon as it is queued, whereas an event that AssignToAgent queues is announced
  // only when its run starts.
  AnnounceAssignment(services_.hub, event_, agent_id_);
  return true;
}

Result<std::string> HandOver::ReadyAgent() const {
  TRY(CheckEmployment());
  agent::AgentCoordinator& agents = services_.agents;
  const std::string project_id = Trim(event_.project_id);

  auto state = agents.GetAgentStatus(agent_id_);
  // Any failure to get the state is taken as an agent that is not registered: it is started and
  // asked once more. A second failure becomes the reason to reject.
  if (!log::WarnIfFailed(state, "coordinator: agent not registered, starting it",
                         {{"agent_id", agent_id_}, {"project_id", event_.project_id}})) {
    TRY(agents.StartAgent(ctx_, agent_id_, project_id), "拉起运行身份失败");
    state = TRY(agents.GetAgentStatus(agent_id_), "启动后仍取不到运行状态");
  }
  if (state->status != AgentState::kStopped) return state->status;
  TRY(agents.StartAgent(ctx_, agent_id_, project_id), "重启已停止的运行身份失败");
  // Reported as idle without asking again, so AssignToAgent goes on to start a run at once.
  return std::string(AgentState::kIdle);
}

Result<void> HandOver::CheckEmployment() const {
  // Only the error matters, the identity is dropped. Detached, because a lookup cut short by
  // cancellation would otherwise be taken as a reason to reject the agent.
  TRY(agent::EmployeeIdentity(ctx_.Detached(), services_.db, agent_id_, event_.project_id));
  return {};
}

bool HandOver::ExecuteAgent(std::string_view mode) const {
  // Written first, so that no run exists without a row. The status kProcessing keeps the queue,
  // which looks for kAssigned, from starting the same work again.
  const auto row = CreateAssignmentRow({.agent_id = listener_.agent_id,
                                        .status = AssignmentStatus::kProcessing,
                                        .dispatch_mode = std::string(mode)});
  if (!row) {
    LogLostRow("coordinator: 执行前分配行未落库 ⇒ 不拉起运行，本次派单判为失败", row.error());
    return false;
  }
  const auto run_id = StartEventRun(ctx_, services_.runs, event_, listener_);
  if (!run_id) {
    log::Error("coordinator: run background failed",
               {{"error", run_id.error()}, {"agent_id", agent_id_}, {"event_id", event_.event_id}});
    // Needs the untrimmed id that the row above was created with. With agent_id_ the update could
    // miss the row and leave it as kProcessing.
    MarkHandOversFailed(ctx_, services_.db, event_.event_id, listener_.agent_id,
                        run_id.error().text());
    return false;
  }
  log::Info("coordinator: agent dispatched",
            {{"agent_id", agent_id_}, {"event_id", event_.event_id}, {"run_id", *run_id}});
  AnnounceAssignment(services_.hub, event_, agent_id_);
  return true;
}

bool HandOver::Enqueue(std::string_view on_failure) const {
  const auto row = CreateAssignmentRow({.agent_id = agent_id_,
                                        .status = AssignmentStatus::kAssigned,
                                        .dispatch_mode = DispatchMode::kAsync});
  if (!row) LogLostRow(on_failure, row.error());
  return row.has_value();
}

void HandOver::RejectDispatch(const std::string& reason) const {
  // Logged before the row is written, so the reason survives even if the store fails.
  log::Error("coordinator: 派单落空（已写 failed 分配行留痕）: " + reason,
             {{"event_id", event_.event_id},
              {"event_type", event_.event_type},
              {"project_id", event_.project_id},
              {"agent_id", agent_id_},
              {"config_id", listener_.config_id}});
  const auto row = CreateAssignmentRow({.agent_id = agent_id_,
                                        .status = AssignmentStatus::kFailed,
                                        .dispatch_mode = DispatchMode::kAsync,
                                        .error = reason});
  if (!row) {
    LogLostRow(
        "coordinator: 派单落空的 failed 分配行也未落库 ⇒ 本次落空只剩日志留痕，事件页签无任何记录",
        row.error());
  }
}

Result<uint64_t> HandOver::CreateAssignmentRow(model::EventAssignment row) const {
  // Callers leave the event id and the time unset, as both are filled in here. The row is this
  // method's own copy, and its id is read after Create.
  row.event_id = event_.event_id;
  row.assigned_at = services_.db.Now();
  const auto created = services_.db.Create(ctx_, row);
  // Logs the store's error itself; callers then log what the loss means for their own step.
  if (!created)
    LogLostRow("coordinator: create assignment failed（分配行未落库）", created.error());
  TRY(created, "coordinator: 分配行未落库 event_id={} agent_id={}", row.event_id, row.agent_id);
  return row.id;
}

void HandOver::LogLostRow(std::string_view message, const Error& error) const {
  log::Error(message, {{"error", error},
                       {"event_id", event_.event_id},
                       {"project_id", event_.project_id},
                       {"agent_id", agent_id_}});
}

}  // namespace loom::corvane::event
