/*
 * Drives a dispute between agents from its topic to a decision, keeping the progress in the case
 * row and in one decision log per proposal. Collecting fills both, review adds opinions to the
 * logs, detection adds conflict points to the row, and the decision reads all of it back and marks
 * who won. The steps hand nothing to each other in memory: each loads the row anew, so they can
 * run one by one or in a chain. Model calls take place between the writes, which is why status
 * changes are guarded by conditions inside the updates.
 */
#include "corvane/agent/org/arbitration/arbitrator.h"

#include <algorithm>
#include <ranges>

#include "base/core/utf8.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/agent/org/list_limit.h"

namespace loom::corvane::agent {
namespace {

using model::AgentProposal, model::ArbitrationCase, model::CaseStatus, model::DecisionLog;

// Holds for the agents asked, for the proposals that came back and for those read from the row
// before a review.
constexpr size_t kMinParticipants = 2;
constexpr size_t kLoggedTopicBytes = 100;
constexpr size_t kLoggedReasonBytes = 200;

Result<void> RequireEnough(const Arbitrator::AgentIDs& agent_ids) {
  if (agent_ids.size() >= kMinParticipants) return {};
  return Errorf("至少需要 2 个 Agent 参与仲裁，当前: {}", agent_ids.size());
}

// A new case stores "[]", which decodes to an empty list and not to an error, so callers that need
// proposals must check the count themselves.
Result<std::vector<AgentProposal>> ProposalsOf(const ArbitrationCase& dispute) {
  return TRY(json::Decode<std::vector<AgentProposal>>(dispute.agent_proposals), "解析方案");
}

std::vector<AgentProposal> GatherProposals(const ArbitrationPanel& panel,
                                           const Arbitrator::AgentIDs& agent_ids) {
  std::vector<AgentProposal> proposals;
  for (const std::string& agent_id : agent_ids) {
    auto proposal = panel.Propose(agent_id);
    // True means success, so the proposal may be dereferenced here. A failing agent costs only its
    // own proposal: with three asked and one failed, two go on, in the order of the ids.
    if (log::WarnIfFailed(proposal, "收集 Agent 方案失败，跳过", {{"agent_id", agent_id}})) {
      proposals.push_back(std::move(*proposal));
    }
  }
  return proposals;
}

// What the reviewer thinks of everybody else's proposal, as it is stored.
std::string GatherReviews(const ArbitrationPanel& panel, const std::string& reviewer_id,
                          const std::vector<AgentProposal>& proposals) {
  std::vector<model::ReviewEntry> reviews;
  for (const AgentProposal& target : proposals) {
    // Nobody reviews their own proposal, so three proposals give two model calls for each reviewer
    // and six for the case.
    if (target.agent_id == reviewer_id) continue;
    auto review = panel.Review(reviewer_id, target);
    if (log::WarnIfFailed(review, "cross review failed, skipping",
                          {{"reviewer", reviewer_id}, {"target", target.agent_id}})) {
      reviews.push_back(std::move(*review));
    }
  }
  // The column holds JSON in either case. A reviewer whose calls all failed gets "null", which
  // also replaces the reviews of an earlier run.
  return reviews.empty() ? "null" : json::Encode(reviews);
}

db::Assignments EscalationFor(std::string_view reason) {
  return {{"status", CaseStatus::kEscalated},
          {"decided_by", model::CaseDecider::kHuman},
          {"escalation_reason", reason}};
}

// The caller decides through the conditions on `row` which states may be escalated. No matching
// row is a success without a log line, since the case has then moved on or is already with a
// human.
Result<void> EscalateRow(const db::Query<ArbitrationCase>& row, uint64_t case_id,
                         std::string_view reason) {
  if (TRY(row.Update(EscalationFor(reason)), "升级未落库（案件 {} 仍停留在原状态）", case_id) > 0) {
    log::Warn("arbitrator: escalated to human decision",
              {{"case_id", case_id}, {"reason", CutBytes(reason, kLoggedReasonBytes)}});
  }
  return {};
}

}  // namespace

Result<ArbitrationCase> Arbitrator::CreateCase(const Context& ctx, std::string_view project_id,
                                               std::string_view topic,
                                               const AgentIDs& agent_ids) const {
  TRY(RequireEnough(agent_ids));
  ArbitrationCase dispute{.project_id = std::string(project_id),
                          .topic = std::string(topic),
                          .status = CaseStatus::kCollecting,
                          .agent_proposals = "[]",
                          .conflict_points = "[]",
                          .participant_ids = json::Encode(agent_ids)};
  // The insert runs inside Keep, so a refusal for lack of room leaves no row behind. A topic of 40
  // bytes with 20 bytes of encoded ids is weighed as 60. The lambda captures the case by reference
  // because the same object is logged and returned with its id.
  TRY(rows_.Keep(ctx, dispute.project_id, dispute.topic.size() + dispute.participant_ids.size(),
                 [&] { return db_.Create(ctx, dispute); }),
      "创建仲裁案件");
  log::Info("arbitrator: case created", {{"case_id", dispute.id},
                                         {"project_id", project_id},
                                         {"topic", CutBytes(topic, kLoggedTopicBytes)},
                                         {"participants", agent_ids.size()}});
  return dispute;
}

// An unknown id gives an empty optional here, whereas Load, which the steps use, turns it into an
// error.
Result<std::optional<ArbitrationCase>> Arbitrator::GetCase(const Context& ctx,
                                                           uint64_t case_id) const {
  return Row(ctx, case_id).FirstOrNone();
}

Result<std::vector<ArbitrationCase>> Arbitrator::ListCases(const Context& ctx,
                                                           std::string_view project_id,
                                                           int64_t limit) const {
  return CasesOf(ctx, project_id, limit).Find();
}

// The id breaks ties between cases created at the same moment, so the order is stable. A limit of
// 0 or 501 falls back to 50, as ListLimit has it.
db::Query<ArbitrationCase> Arbitrator::CasesOf(const Context& ctx, std::string_view project_id,
                                               int64_t limit) const {
  return db_.From<ArbitrationCase>(ctx)
      .Where("project_id = ?", project_id)
      .Order("created_at DESC, id DESC")
      .Limit(ListLimit(limit));
}

// The ascending order matters to callers: Review walks it backwards to find an agent's latest log,
// and MarkAccepted takes the front as the first participant.
Result<std::vector<DecisionLog>> Arbitrator::GetDecisionLogs(const Context& ctx,
                                                             uint64_t case_id) const {
  return db_.From<DecisionLog>(ctx).Where("case_id = ?", case_id).Order("created_at, id").Find();
}

// Starts a new round: resets the status, asks the agents, then stores the proposals and a log for
// each. Fewer than two usable proposals end it with an error, with the status left at collecting
// and the stored proposals untouched.
Result<void> Arbitrator::CollectProposals(const Context& ctx, uint64_t case_id,
                                          std::string_view topic, const AgentIDs& agent_ids) const {
  TRY(RequireEnough(agent_ids));
  const ArbitrationCase dispute = TRY(Load(ctx, case_id));
  // The returned flag can be dropped, because with kReopen the update has no status condition and
  // so turns no escalated case away.
  TRY(Enter(ctx, case_id, CaseStatus::kCollecting, IfEscalated::kReopen),
      "收集入口态未落库（案件 {} 状态未重置为 collecting ⇒ 本轮方案收集没有起点，"
      "尚未生成任何方案）",
      case_id);

  // The prompts are built on the caller's topic here, while the later steps use the topic stored
  // in the row.
  const auto proposals =
      GatherProposals({llm_, ctx, dispute.project_id, std::string(topic)}, agent_ids);
  if (proposals.size() < kMinParticipants) {
    return Errorf("成功收集的方案不足 2 个: {}/{}", proposals.size(), agent_ids.size());
  }
  // The model calls may have taken long, so the status is tested in the same statement that writes
  // it. A case still collecting moves to reviewing; one escalated meanwhile stays escalated,
  // though its proposals are stored all the same.
  const auto next_status = db::Expr("CASE WHEN status = ? THEN ? ELSE status END",
                                    CaseStatus::kCollecting, CaseStatus::kReviewing);
  TRY(Row(ctx, case_id)
          .Update({{"agent_proposals", json::Encode(proposals)}, {"status", next_status}}),
      "方案未落库（案件 {} 本轮生成的 {} 条方案未持久化 ⇒ 后续交叉评审与 CEO 裁决没有输入）",
      case_id, proposals.size());

  // A second round adds new logs beside the old ones, so an agent may have several in one case. A
  // log that fails to be written is only a warning, as the proposals themselves are already in the
  // row.
  for (const AgentProposal& proposal : proposals) {
    DecisionLog entry{.case_id = case_id,
                      .agent_id = proposal.agent_id,
                      .project_id = dispute.project_id,
                      .original_proposal = proposal.proposal};
    log::WarnIfFailed(db_.Create(ctx, entry), "create decision log failed",
                      {{"case_id", case_id}, {"agent_id", proposal.agent_id}});
  }
  log::Info("arbitrator: proposals collected", {{"case_id", case_id}, {"count", proposals.size()}});
  return {};
}

// The public steps are run on request, so they pass kReopen and take up an escalated case again.
// The chained runs below call the private ones with kSkip instead.
Result<void> Arbitrator::CrossReview(const Context& ctx, uint64_t case_id) const {
  return Review(ctx, case_id, IfEscalated::kReopen);
}

Result<void> Arbitrator::DetectConflicts(const Context& ctx, uint64_t case_id) const {
  return Detect(ctx, case_id, IfEscalated::kReopen);
}

Result<void> Arbitrator::ResolveConflicts(const Context& ctx, uint64_t case_id) const {
  return Decide(ctx, case_id, IfEscalated::kReopen);
}

// Picks the steps by the status in `dispute`, which is the caller's copy. Collecting or reviewing
// runs review, detection and decision; resolving or resolved goes straight to the decision.
Result<void> Arbitrator::Conclude(const Context& ctx, const ArbitrationCase& dispute) const {
  const uint64_t case_id = dispute.id;
  const std::string& status = dispute.status;
  // Concluding an escalated case is a deliberate reopening. With kSkip, as used below, Decide
  // would return without doing anything.
  if (status == CaseStatus::kEscalated) return ResolveConflicts(ctx, case_id);
  if (status == CaseStatus::kCollecting || status == CaseStatus::kReviewing) {
    // A failed review ends the run here, unlike in RunFullArbitration. A failed detection does
    // not, as the decision can work with the conflict points already in the row.
    TRY(Review(ctx, case_id, IfEscalated::kSkip));
    log::WarnIfFailed(Detect(ctx, case_id, IfEscalated::kSkip),
                      "conflict detection failed, proceeding with resolution",
                      {{"case_id", case_id}});
  }
  return Decide(ctx, case_id, IfEscalated::kSkip);
}

// Only a failed collection is returned as an error of its step. Failures after it are logged, and
// the caller learns the outcome from the status of the returned row.
Result<ArbitrationCase> Arbitrator::RunFullArbitration(const Context& ctx, uint64_t case_id,
                                                       std::string_view topic,
                                                       const AgentIDs& agent_ids) const {
  TRY(CollectProposals(ctx, case_id, topic, agent_ids), "step1 collect");
  log::WarnIfFailed(Review(ctx, case_id, IfEscalated::kSkip),
                    "step2 cross review failed, continuing");
  log::WarnIfFailed(Detect(ctx, case_id, IfEscalated::kSkip),
                    "step3 conflict detection failed, continuing");
  const auto decided = Decide(ctx, case_id, IfEscalated::kSkip);
  if (!log::WarnIfFailed(decided, "step4 resolve failed, escalating")) {
    // The context is detached so that a cancelled or expired request, which may be why the
    // decision failed, does not also stop the escalation. The condition keeps the reason of an
    // escalation made in the meantime from being overwritten.
    const auto row = Row(ctx.Detached(), case_id).Where("status <> ?", CaseStatus::kEscalated);
    log::ErrorIfFailed(
        EscalateRow(row, case_id, fmt::format("仲裁失败: {}", decided.error())),
        "arbitrator: 裁决与升级两条腿均未落库 —— step4 裁决失败后人工升级也没写进库，"
        "案件停在非终态，需人工核查（原始裁决原因见上一条 step4 WARN）",
        {{"case_id", case_id}});
  }
  return Load(ctx, case_id);
}

// The case is loaded first for its project, against whose room the reason is weighed, and so that
// an unknown id is an error and not an update of no rows.
Result<void> Arbitrator::Escalate(const Context& ctx, uint64_t case_id,
                                  std::string_view reason) const {
  const ArbitrationCase dispute = TRY(Load(ctx, case_id));
  return rows_.Keep(ctx, dispute.project_id, reason.size(),
                    [&] { return EscalateRow(Row(ctx, case_id), case_id, reason); });
}

Result<void> Arbitrator::LogDecision(const Context& ctx, uint64_t case_id,
                                     std::string_view agent_id, bool accepted,
                                     std::string_view reason) const {
  const ArbitrationCase dispute = TRY(Load(ctx, case_id));
  const auto logs =
      db_.From<DecisionLog>(ctx).Where("case_id = ? AND agent_id = ?", case_id, agent_id);
  auto entry = TRY(logs.FirstOrNone(), "查询决策日志");
  if (!entry) {
    return db_.Create(ctx, DecisionLog{.case_id = case_id,
                                       .agent_id = std::string(agent_id),
                                       .project_id = dispute.project_id,
                                       .accepted = accepted,
                                       .rejection_reason = std::string(reason)});
  }
  // The reason goes to arbitration_result either way, and on a refusal to rejection_reason as
  // well.
  entry->accepted = accepted;
  entry->arbitration_result = reason;
  if (!accepted) entry->rejection_reason = reason;
  return db_.Save(ctx, *entry);
}

// Asks each proposal's author about all the others and stores the opinions in the author's own
// log. The status stays at reviewing afterwards; Decide is what moves it on.
Result<void> Arbitrator::Review(const Context& ctx, uint64_t case_id,
                                IfEscalated if_escalated) const {
  const ArbitrationCase dispute = TRY(Load(ctx, case_id));
  const auto proposals = TRY(ProposalsOf(dispute));
  // Tested before Enter, so a case with too few proposals keeps the status it had.
  if (proposals.size() < kMinParticipants) return Errorf("方案数量不足: {}", proposals.size());
  const bool entered =
      TRY(Enter(ctx, case_id, CaseStatus::kReviewing, if_escalated),
          "交叉评审态未落库（案件 {} 状态未写入 reviewing ⇒ 本轮交叉评审尚未开始）", case_id);
  // The case was escalated and is to be left alone, which counts as success so that a chained run
  // does not report a failure.
  if (!entered) return {};
  const auto logs = TRY(GetDecisionLogs(ctx, case_id),
                        "评审记录读取失败（案件 {} 读不到决策日志 ⇒ "
                        "各 Agent 的评审结果没有可写回的记录，本轮交叉评审未执行）",
                        case_id);

  const ArbitrationPanel panel(llm_, ctx, dispute.project_id, dispute.topic);
  // An agent can have a log from each round, and the search from the end finds the newest, the one
  // that belongs to the current proposals. The view refers to `logs`, which must outlive it.
  const auto newest_first = std::views::reverse(logs);
  int saved = 0;
  for (const AgentProposal& reviewer : proposals) {
    const std::string reviews = GatherReviews(panel, reviewer.agent_id, proposals);
    const auto entry = std::ranges::find(newest_first, reviewer.agent_id, &DecisionLog::agent_id);
    if (entry == newest_first.end()) continue;
    // Each reviewer's result is written at once, so a failure keeps the earlier ones. If the third
    // write fails, `saved` is 2 and the error says so.
    TRY(db_.From<DecisionLog>(ctx).WhereID(entry->id).Update({{"reviews", reviews}}),
        "评审结果未落库（案件 {} 评审人 {} 的交叉评审结果写入失败 ⇒ 本案不能算已交叉评审；"
        "此前 {} 名评审人的结果已落库可读回，其后未写）",
        case_id, reviewer.agent_id, saved);
    ++saved;
  }
  log::Info("arbitrator: cross review completed", {{"case_id", case_id}});
  return {};
}

// Detection has no status of its own, so it does not call Enter and tests the loaded row instead.
// It writes only the conflict points, and an escalation made during the model call therefore
// stands.
Result<void> Arbitrator::Detect(const Context& ctx, uint64_t case_id,
                                IfEscalated if_escalated) const {
  const ArbitrationCase dispute = TRY(Load(ctx, case_id));
  if (if_escalated == IfEscalated::kSkip && dispute.status == CaseStatus::kEscalated) return {};
  const ArbitrationPanel panel(llm_, ctx, dispute.project_id, dispute.topic);
  const auto conflicts = TRY(panel.FindConflicts(TRY(ProposalsOf(dispute))));
  TRY(Row(ctx, case_id).Update({{"conflict_points", json::Encode(conflicts)}}),
      "冲突点未落库（案件 {} 本轮检出的 {} 个冲突点未持久化 ⇒ "
      "CEO 裁决的冲突输入缺失，本案不能算已完成冲突检测）",
      case_id, conflicts.size());
  log::Info("arbitrator: conflicts detected", {{"case_id", case_id}, {"count", conflicts.size()}});
  return {};
}

// Takes the case into resolving, asks for the decision, and then either escalates or resolves it.
// `dispute` is read before Enter, so its status is the earlier one, but its proposals and conflict
// points are what the prompt needs.
Result<void> Arbitrator::Decide(const Context& ctx, uint64_t case_id,
                                IfEscalated if_escalated) const {
  const ArbitrationCase dispute = TRY(Load(ctx, case_id));
  const bool entered = TRY(Enter(ctx, case_id, CaseStatus::kResolving, if_escalated),
                           "进入裁决态失败（案件 {} 状态未落库，CEO 裁决尚未开始）", case_id);
  if (!entered) return {};
  const auto logs =
      TRY(GetDecisionLogs(ctx, case_id),
          "评审记录读取失败，本轮裁决缺输入 ⇒ 未出裁决（案件 {} 未产生裁决结论）", case_id);
  const ArbitrationPanel panel(llm_, ctx, dispute.project_id, dispute.topic);
  const std::string decision = TRY(panel.Decide(dispute, logs));

  // Both outcomes are written only if the case is still resolving. An escalation or a reopening
  // during the model call changes the status, so the late decision matches no row and is dropped.
  const auto still_resolving = Row(ctx, case_id).Where("status = ?", CaseStatus::kResolving);
  // The whole text of the decision becomes the escalation reason, so the human sees what the model
  // said.
  if (AsksForHuman(decision)) return EscalateRow(still_resolving, case_id, decision);
  const int64_t resolved =
      TRY(still_resolving.Update({{"final_decision", decision},
                                  {"decided_by", model::CaseDecider::kCeoAgent},
                                  {"status", CaseStatus::kResolved},
                                  {"resolved_at", db_.Now()}}),
          "裁决已产出但未落库（案件 {} 仍停留在原状态）", case_id);
  // Without this the logs would be marked by a decision that the case did not take.
  if (resolved == 0) return {};
  TRY(MarkAccepted(ctx, decision, logs), "裁决已产出但采纳标记未落库");
  log::Info("arbitrator: resolved by CEO agent",
            {{"case_id", case_id}, {"decided_by", model::CaseDecider::kCeoAgent}});
  return {};
}

db::Query<ArbitrationCase> Arbitrator::Row(const Context& ctx, uint64_t case_id) const {
  return db_.From<ArbitrationCase>(ctx).WhereID(case_id);
}

Result<ArbitrationCase> Arbitrator::Load(const Context& ctx, uint64_t case_id) const {
  return Row(ctx, case_id).FirstOr(Errorf("案件不存在: {}", case_id));
}

// With kSkip an escalated row does not match, the update touches 0 rows and the result is false.
// With kReopen the same row matches and the result is true. Test and write are one statement, so
// no escalation can slip in between.
Result<bool> Arbitrator::Enter(const Context& ctx, uint64_t case_id, std::string_view status,
                               IfEscalated if_escalated) const {
  const auto row =
      Row(ctx, case_id)
          .WhereIf(if_escalated == IfEscalated::kSkip, "status <> ?", CaseStatus::kEscalated);
  return TRY(row.Update({{"status", status}})) > 0;
}

// The first participant that the decision names has won. If it names none, the first of all has.
Result<void> Arbitrator::MarkAccepted(const Context& ctx, std::string_view decision,
                                      const std::vector<DecisionLog>& logs) const {
  // The ids come from logs just read, so an update that hits no row is made an error here, unlike
  // in EscalateRow.
  const auto mark = [&](const DecisionLog& entry, const db::Assignments& changes,
                        std::string_view failure) -> Result<void> {
    auto rows = db_.From<DecisionLog>(ctx).WhereID(entry.id).Update(changes);
    if (rows && *rows == 0) rows = Errorf("decision_logs 未命中：保存影响 0 行(id={})", entry.id);
    TRY(rows, "{}(case_id={}, log_id={})", failure, entry.case_id, entry.id);
    return {};
  };
  if (logs.empty()) return {};
  // The logs are tested in their own order for an id that occurs in the text. With logs of a1 and
  // b2 and a text naming only b2, b2 is marked and a1 is left as it was.
  const auto named = std::ranges::find_if(
      logs, [&](const DecisionLog& entry) { return decision.contains(entry.agent_id); });
  if (named != logs.end()) {
    return mark(*named, {{"accepted", true}, {"arbitration_result", "方案被采纳"}},
                "标记采纳方案失败");
  }
  // No agent was named, so the first is taken as accepted and, unlike above, the others are marked
  // as refused. The early return for empty logs makes front() valid.
  TRY(mark(logs.front(), {{"accepted", true}, {"arbitration_result", "方案被综合采纳"}},
           "标记综合采纳失败"));
  for (const DecisionLog& entry : logs | std::views::drop(1)) {
    TRY(mark(entry, {{"accepted", false}, {"rejection_reason", "未被优先采纳"}},
             "标记未采纳理由失败"));
  }
  return {};
}

}  // namespace loom::corvane::agent
