/*
 * Turns each `event_classified` event into work for the agents that listen in the original event's
 * project. HandleClassifiedEvent finds and checks the original, Dispatch matches the project's
 * listeners and offers them the event, and FinishEventDispatch writes how it ended, once for the
 * original and once for the internal event. Each dead end is recorded as an ignored event with its
 * reason, while a failure that may pass is returned to the bus with the internal event left open.
 * A separate timer works through queued assignments.
 */
#include "corvane/event/dispatch/agent_coordinator.h"

#include <array>

#include "base/log/log.h"
#include "corvane/event/dispatch/hand_over.h"
#include "corvane/event/dispatch/triggers.h"
#include "corvane/event/event_row.h"

namespace loom::corvane::event {
namespace {

using model::Event, model::EventPriority, model::EventStatus;

constexpr Duration kScanInterval = 30s;
constexpr std::array kExecutiveRoles = {"ceo", "manager", "总监", "chief"};
constexpr std::array kExecutivePriorities = {EventPriority::kUrgent, EventPriority::kImportant};
constexpr std::array kOpenStatuses = {EventStatus::kPending, EventStatus::kProcessing};

// ClassifiedEvent also writes the priority and score into this payload; only the id is read here,
// since the rated values are in the original event's own row.
struct ClassifiedPayload {
  std::string original_event_id;
};
JSON_FIELDS(ClassifiedPayload, original_event_id);

// The error is the reason to ignore `classified`.
Result<std::string> OriginalEventID(const Event& classified) {
  const auto payload = json::Decode<ClassifiedPayload>(classified.raw_payload);
  if (!log::WarnIfFailed(payload, "coordinator: parse classified event payload failed",
                         {{"event_id", classified.event_id}})) {
    return Errorf("内部事件 event_classified 的 raw_payload 无法解析，未派单：{}", payload.error());
  }
  // A payload may decode well and still lack the id, which then is the empty string and would find
  // no event.
  if (payload->original_event_id.empty()) {
    return Error(
        "内部事件 event_classified 的 raw_payload 缺少 original_event_id，无法定位原始事件，未派单");
  }
  return payload->original_event_id;
}

// ClassifiedEvent copies the project from the original, so the two normally agree. Ids are
// compared trimmed: " p1" and "p1" are the same project. Two blank ids pass as well, but Dispatch
// then finds no listeners for them.
Result<void> CheckSameProject(const Event& classified, const Event& original) {
  if (Trim(classified.project_id) == Trim(original.project_id)) return {};
  log::Warn("coordinator: 分类事件与原始事件项目归属不一致，拒绝派单（防串项目）",
            {{"event_id", original.event_id},
             {"original_project_id", original.project_id},
             {"classified_project_id", classified.project_id}});
  return Errorf("拒绝派单（防串项目）：内部事件归属项目 {} 与原始事件 {} 的归属项目 {} 不一致",
                Quote(classified.project_id), original.event_id, Quote(original.project_id));
}

}  // namespace

void AgentCoordinator::Start() {
  // Of the classified events alone, so that the bus copies no other event, however long, for it.
  bus_.Subscribe(kEventClassified, [this](const Context& ctx, const Event& event) -> Result<void> {
    return HandleClassifiedEvent(ctx, event);
  });
  // The scan gets a detached context, so that stopping does not break it off halfway through the
  // queue.
  tasks_.Every(clock_, kScanInterval,
               [this](const Context& ctx) { queue_.ProcessQueuedAssignments(ctx.Detached()); });
  log::Info("event coordinator started, listening for classified events");
}

void AgentCoordinator::Stop() {
  // Cancel ends the repetition; Wait alone would go on waiting for a scan that keeps coming back.
  tasks_.Cancel();
  tasks_.Wait();
  log::Info("event coordinator stopped");
}

// Success tells the bus that the internal event is dealt with, even when it was ignored. An error
// is returned only where a repeat may help: when the original could not be loaded for a reason
// other than its absence, or when the listeners could not be read.
Result<void> AgentCoordinator::HandleClassifiedEvent(const Context& ctx,
                                                     const Event& classified) const {
  // Used where another delivery would end the same way: the event is closed with the reason, and
  // the bus is told that all went well.
  const auto ignore = [&](std::string_view reason) -> Result<void> {
    Ignore(ctx, classified, reason);
    return {};
  };
  const auto original_id = OriginalEventID(classified);
  if (!original_id) return ignore(original_id.error().text());

  const auto original = bus_.GetEvent(ctx, *original_id);
  if (!log::WarnIfFailed(original, "coordinator: load original event failed",
                         {{"event_id", *original_id}})) {
    if (!original.error().Is(ErrorKind::kNotFound)) return original.error();
    return ignore(fmt::format("加载原始事件 {} 失败，未派单：{}", *original_id, original.error()));
  }
  if (const auto same = CheckSameProject(classified, *original); !same) {
    return ignore(same.error().text());
  }

  // Dispatching comes before the internal event is closed. If the engine ends between the two, the
  // event can be delivered again, and AlreadySettled then stops a second round of runs. The
  // internal event becomes processed even when the original was ignored, since its only task was
  // to pass it on.
  TRY(Dispatch(ctx, *original));
  FinishEventDispatch(
      ctx, classified, EventStatus::kProcessed,
      fmt::format(
          "已转发至原始事件 {} 的派单流程（执行结果见该事件的 process_result 与 event_assignments）",
          *original_id));
  return {};
}

// Fails only when the listeners cannot be read, which is before any of them has been offered the
// event, so a repeat starts nothing twice.
Result<void> AgentCoordinator::Dispatch(const Context& ctx, const Event& event) const {
  if (AlreadySettled(ctx, event)) return {};
  log::Info("coordinator: dispatching event", {{"event_id", event.event_id},
                                               {"event_type", event.event_type},
                                               {"priority", event.priority}});

  const Configs matched = MatchListeners(
      ctx, event, TRY(LoadEventListenConfigs(ctx, event), "load event_listen configs"));
  // MatchListeners has already closed the event with its own reason, so nothing more is written
  // here.
  if (matched.empty()) return {};

  if (const auto takers = Offer(ctx, event, matched); !takers.empty()) {
    RecordTakers(ctx, event, takers);
    return {};
  }
  log::Error("coordinator: 匹配的 event_listen 监听者无一接单，事件置 ignored 留痕",
             {{"event_id", event.event_id},
              {"project_id", event.project_id},
              {"matched", matched.size()}});
  Ignore(ctx, event,
         fmt::format("项目 {} 匹配到 {} 个事件监听者但无一接单"
                     "（运行身份不可派单或拉起失败，详见 event_assignments 的 failed 行）",
                     event.project_id, matched.size()));
  return {};
}

// Guards against paying twice for one event. It reads the row anew instead of going by
// `event.status`: pending and processing still count as open, and any other status stops the
// dispatch. When the row cannot be read it answers false, so a failed read lets the dispatch go on
// rather than losing the event.
bool AgentCoordinator::AlreadySettled(const Context& ctx, const Event& event) const {
  const auto stored = bus_.GetEvent(ctx, event.event_id);
  if (!stored) {
    if (!stored.error().Is(ErrorKind::kNotFound)) {
      log::Warn("coordinator: 读取事件当前状态失败，本次不启用幂等闸（详见派单链后续留痕）",
                {{"error", stored.error()}, {"event_id", event.event_id}});
    }
    return false;
  }
  const std::string status = Trim(stored->status);
  if (IsOneOf(status, kOpenStatuses)) return false;
  log::Warn(
      fmt::format("coordinator: 重复投递已终态事件 ⇒ 跳过派单"
                  "（DB 现状 status={}：事件已有结论，重复派单会真实重复起 Agent 运行并计费）",
                  status),
      {{"event_id", event.event_id},
       {"event_type", event.event_type},
       {"project_id", event.project_id},
       {"db_status", status}});
  return true;
}

Result<AgentCoordinator::Configs> AgentCoordinator::LoadEventListenConfigs(
    const Context& ctx, const Event& event) const {
  // An event without a project matches no one. The empty list lets MatchListeners close it as it
  // does for a project without listeners.
  if (IsBlank(event.project_id)) return Configs();
  // Listeners are matched by their triggers and role and handed over by their names; their
  // prompts and settings may be long.
  return Listeners(ctx, services_.db)
      .Where("project_id = ?", Trim(event.project_id))
      .Select("id, config_id, agent_id, agent_name, role, event_triggers, project_id")
      .Find();
}

// Closes the event itself when it returns an empty list, with one reason for a project that has no
// listeners and another for listeners of which none wants this type of event. Callers must not
// close it again.
AgentCoordinator::Configs AgentCoordinator::MatchListeners(const Context& ctx, const Event& event,
                                                           Configs listeners) const {
  if (listeners.empty()) {
    log::Warn(
        "coordinator: 无 event_listen 配置 ⇒ 本事件不参与派单"
        "（请在「智能体中心 → 运行配置」把本项目员工配成事件监听者；"
        "未作用域 project_id 为 NULL 的存量配置一律不参与匹配）",
        {{"event_id", event.event_id},
         {"event_type", event.event_type},
         {"project_id", event.project_id}});
    Ignore(ctx, event,
           fmt::format("项目 {} 无 event_listen 配置，事件未派单"
                       "（死信留痕；配置入口：智能体中心 → 运行配置）",
                       event.project_id));
    return {};
  }

  // Counted before the filter, because the message needs the number of those asked: with three
  // listeners and no match, the list is empty by then but the reason still says 3.
  const size_t listener_count = listeners.size();
  std::erase_if(listeners, [&](const model::AgentConfig& listener) {
    return !MatchEventType(listener.event_triggers, event.event_type);
  });
  if (listeners.empty()) {
    log::Warn("coordinator: 本项目有 event_listen 监听者，但无匹配的事件触发器 ⇒ 本事件不参与派单",
              {{"event_id", event.event_id},
               {"event_type", event.event_type},
               {"project_id", event.project_id},
               {"listener_count", listener_count}});
    Ignore(ctx, event,
           fmt::format("项目 {} 的 {} 个事件监听者均未订阅事件类型 {}，事件未派单（死信留痕）",
                       event.project_id, listener_count, event.event_type));
  }
  return listeners;
}

// Gives the ids of those who took the event. Executives are set aside in the first loop and told
// in the second, after the others have had their offers, and only if the event is urgent or
// important. With a worker and a "ceo" listening, an urgent event goes to both, in that order
// whichever is listed first; one of lower priority goes to the worker alone.
std::vector<std::string> AgentCoordinator::Offer(const Context& ctx, const Event& event,
                                                 const Configs& listeners) const {
  std::vector<std::string> takers;
  std::vector<HandOver> executives;
  for (const model::AgentConfig& listener : listeners) {
    const HandOver offer(ctx, services_, event, listener);
    if (IsOneOf(listener.role, kExecutiveRoles)) {
      executives.push_back(offer);
    } else if (offer.AssignToAgent()) {
      takers.push_back(offer.agent_id());
    }
  }
  // Executives are left out without a trace here. If they were the only match, the list is empty
  // and Dispatch closes the event as ignored.
  if (!IsOneOf(event.priority, kExecutivePriorities)) return takers;
  for (const HandOver& offer : executives) {
    if (offer.NotifyExecutive()) takers.push_back(offer.agent_id());
  }
  return takers;
}

void AgentCoordinator::RecordTakers(const Context& ctx, const Event& event,
                                    const std::vector<std::string>& takers) const {
  const auto listed = RowOf(ctx.Detached(), services_.db, event)
                          .Update({{"assigned_agents", model::EventAgentList{takers}.Value()}});
  // A failed list is only logged, and the event is still closed below: the runs have started, and
  // closing it is what keeps them from being started again.
  if (!listed) {
    log::Error("coordinator: update assigned_agents failed",
               {{"error", listed.error()}, {"event_id", event.event_id}});
  }
  // Detached: were the event left open, its next delivery would start the same runs again.
  FinishEventDispatch(
      ctx.Detached(), event, EventStatus::kProcessed,
      fmt::format("已派单给 {} 个运行身份：{}（执行结果见 event_assignments / agent_runs）",
                  takers.size(), Join(takers, ",")));
  log::Info("coordinator: event dispatched",
            {{"event_id", event.event_id}, {"assigned_count", takers.size()}, {"agents", takers}});
}

void AgentCoordinator::Ignore(const Context& ctx, const Event& event,
                              std::string_view reason) const {
  FinishEventDispatch(ctx, event, EventStatus::kIgnored, reason);
}

// The last step of every path that ends an event. It returns nothing, so callers go on even if the
// write failed; the event then keeps its old status.
void AgentCoordinator::FinishEventDispatch(const Context& ctx, const Event& event,
                                           std::string_view status, std::string_view reason) const {
  db::Assignments changes = {{"status", status}, {"process_result", reason}};
  // An ignored event gets no `processed_at`, as no one has worked on it.
  if (status == EventStatus::kProcessed) changes.push_back({"processed_at", clock_.Now()});
  if (const auto closed = RowOf(ctx, services_.db, event).Update(changes); !closed) {
    log::Error("coordinator: 事件终态回写失败（事件将滞留 processing，由重投扫描下一轮再试）",
               {{"error", closed.error()},
                {"event_id", event.event_id},
                {"project_id", event.project_id},
                {"target_status", status}});
  }
}

}  // namespace loom::corvane::event
