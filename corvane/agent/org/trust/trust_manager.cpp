/*
 * Turns the outcomes of an agent's actions into a score, the score into a level, and the level
 * into an answer on whether an action may run. The gate loads or creates the profile and compares
 * the rank of its stored level with that of the level the action needs. The writers hold one mutex
 * while they load the profile, build the changed copy and store it. Changes of score or level go
 * through Commit, which adds an audit entry; a proposal is just saved on the profile.
 */
#include "corvane/agent/org/trust/trust_manager.h"

#include <algorithm>
#include <array>

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/agent/org/list_limit.h"

namespace loom::corvane::agent {
namespace {

using model::ActionType, model::AgentTrustProfile, model::TrustChange, model::TrustLevel;

// A new profile is stored as draft without a lookup in kBands, so this must stay within the draft
// band, whose floor is also 20.
constexpr int64_t kInitialScore = 20;
constexpr int64_t kMaxScore = 100;
// From 20, fifteen successes reach execute (20 + 15 * 2 = 50) and thirty reach autonomous. One
// failure costs as much as two and a half successes earn.
constexpr int64_t kSuccessGain = 2;
constexpr int64_t kFailureLoss = 5;

// Error texts are cut by bytes, the operator's texts by characters, so the same number allows less
// Chinese text in the first case.
constexpr size_t kLastErrorBytes = 500;
constexpr size_t kAuditedErrorBytes = 200;
constexpr size_t kReasonChars = 512;
constexpr size_t kOperatorChars = 64;

// The lowest score of a level also serves as its rank, so scores and levels compare by the same
// table.
struct Band {
  std::string_view level;
  int64_t min_score;
};

// Highest first; what lies below them all is kNone.
constexpr std::array<Band, 3> kBands{
    {{TrustLevel::kAutonomous, 80}, {TrustLevel::kExecute, 50}, {TrustLevel::kDraft, 20}}};

// Orders the levels. An unknown one ranks with kNone.
int64_t Rank(std::string_view level) {
  const auto* band = std::ranges::find(kBands, level, &Band::level);
  return band == kBands.end() ? 0 : band->min_score;
}

// Derives the level from the new score alone, whatever level the profile held, which is how an
// outcome ends a manual level. For example, 20 - 5 gives 15, below all bands, so none; 99 + 2 is
// held at 100, and 3 - 5 at 0.
AgentTrustProfile Rescored(AgentTrustProfile profile, int64_t change) {
  profile.score = std::clamp<int64_t>(profile.score + change, 0, kMaxScore);
  const auto* band = std::ranges::find_if(
      kBands, [&](const Band& candidate) { return profile.score >= candidate.min_score; });
  profile.trust_level = band == kBands.end() ? TrustLevel::kNone : band->level;
  return profile;
}

struct Requirement {
  std::string_view level;
  std::string explanation;
};

// CanExecute answers reads before it gets here. An unknown type needs draft, as a write does, and
// its name goes into the explanation.
Requirement RequirementOf(std::string_view action_type) {
  if (action_type == ActionType::kWrite) {
    return {TrustLevel::kDraft, "写操作需要至少 draft 等级（分数>=20）"};
  }
  if (action_type == ActionType::kFinancial) {
    return {TrustLevel::kExecute, "资金操作需要至少 execute 等级（分数>=50）"};
  }
  return {TrustLevel::kDraft, fmt::format("未知操作类型 {} 需要至少 draft 等级", action_type)};
}

// Silent while the level stays the same, so a run of outcomes within one band logs nothing here.
void LogLevelMove(log::Level severity, std::string_view message, const AgentTrustProfile& before,
                  const AgentTrustProfile& after) {
  if (before.trust_level == after.trust_level) return;
  log::Write(severity, message,
             log::Fields{{"agent_id", after.agent_id},
                         {"old_level", before.trust_level},
                         {"new_level", after.trust_level},
                         {"score", after.score}});
}

}  // namespace

// Although const, this may insert a row, so a mere check by CanExecute can create the profile. It
// takes no lock, which lets the writers call it while they hold the mutex, as std::mutex can't be
// locked twice by one thread.
Result<AgentTrustProfile> TrustManager::GetTrustProfile(const Context& ctx,
                                                        std::string_view agent_id,
                                                        std::string_view project_id) const {
  const auto row = db_.From<AgentTrustProfile>(ctx).Where("agent_id = ? AND project_id = ?",
                                                          agent_id, project_id);
  if (auto found = TRY(row.FirstOrNone(), "get trust profile")) return std::move(*found);

  AgentTrustProfile fresh{.project_id = std::string(project_id),
                          .agent_id = std::string(agent_id),
                          .score = kInitialScore,
                          .trust_level = TrustLevel::kDraft};
  // Of two first reads only one inserts, and both go on with that row.
  TRY(db_.CreateIfAbsent(ctx, fresh), "create trust profile");
  // Runs the same query again rather than returning `fresh`, because the row may be the one that
  // another caller inserted.
  return TRY(row.First(), "get trust profile");
}

TrustVerdict TrustManager::CanExecute(const Context& ctx, std::string_view agent_id,
                                      std::string_view project_id,
                                      std::string_view action_type) const {
  // Reads pass before the profile is loaded, so they work at level none and also when the database
  // fails.
  if (action_type == ActionType::kRead) return {.allowed = true, .decision = TrustDecision::kAllow};

  const auto profile = GetTrustProfile(ctx, agent_id, project_id);
  if (!log::ErrorIfFailed(profile, "trust check failed", {{"agent_id", agent_id}})) {
    return {.decision = TrustDecision::kMeltdownStop,
            .reason = fmt::format("信任检查失败: {}", profile.error())};
  }
  const Requirement required = RequirementOf(action_type);
  const std::string& level = profile->trust_level;
  // The stored level decides, not the score: a profile set by hand to autonomous at score 20 ranks
  // 80 and may spend, which needs 50.
  if (Rank(level) >= Rank(required.level)) {
    return {.allowed = true, .decision = TrustDecision::kAllow};
  }
  // Nothing here requires more than execute, so a refused agent is at draft and asked to spend, or
  // is below draft. The first needs a person's confirmation, the second an administrator.
  return {.decision = level == TrustLevel::kDraft ? TrustDecision::kHumanConfirm
                                                  : TrustDecision::kAdminApproval,
          .reason = fmt::format("{} (当前等级: {}, 分数: {}, 需要: {})", required.explanation,
                                level, profile->score, required.level)};
}

std::string TrustManager::GetRequiredApproval(const Context& ctx, std::string_view agent_id,
                                              std::string_view project_id,
                                              std::string_view action_type) const {
  // A failed profile read arrives as kMeltdownStop and is answered with kAdminApproval, so an
  // error can't turn into kAuto.
  const TrustVerdict verdict = CanExecute(ctx, agent_id, project_id, action_type);
  if (verdict.allowed) return TrustDecision::kAuto;
  return verdict.decision == TrustDecision::kHumanConfirm ? TrustDecision::kHumanConfirm
                                                          : TrustDecision::kAdminApproval;
}

Result<void> TrustManager::RecordSuccess(const Context& ctx, std::string_view agent_id,
                                         std::string_view project_id) {
  // Without the lock, two successes could both load 20 and both save 22, losing one. It covers the
  // writers of this TrustManager object.
  const std::lock_guard lock(mutex_);
  const AgentTrustProfile before = TRY(GetTrustProfile(ctx, agent_id, project_id));
  AgentTrustProfile after = Rescored(before, kSuccessGain);
  ++after.success_count;
  after.last_success_at = db_.Now();
  TRY(Commit(ctx, before, after, {.change_type = TrustChange::kScoreUp, .reason = "执行成功"}));
  LogLevelMove(log::Level::kInfo, "trust level upgraded after success", before, after);
  return {};
}

Result<void> TrustManager::RecordFailure(const Context& ctx, std::string_view agent_id,
                                         std::string_view project_id, std::string_view error_text) {
  const std::lock_guard lock(mutex_);
  const AgentTrustProfile before = TRY(GetTrustProfile(ctx, agent_id, project_id));
  AgentTrustProfile after = Rescored(before, -kFailureLoss);
  ++after.failure_count;
  after.last_error_at = db_.Now();
  after.last_error_msg = CutBytes(error_text, kLastErrorBytes);
  // The audit entry gets a shorter cut of the error than the profile does, and just the bare
  // phrase when there is no text.
  const std::string reason =
      error_text.empty() ? "执行失败" : "执行失败: " + CutBytes(error_text, kAuditedErrorBytes);
  TRY(Commit(ctx, before, after, {.change_type = TrustChange::kScoreDown, .reason = reason}));
  LogLevelMove(log::Level::kWarn, "trust level downgraded after failure", before, after);
  return {};
}

Result<void> TrustManager::ProposeLevelChange(const Context& ctx, std::string_view agent_id,
                                              std::string_view project_id, std::string_view level,
                                              std::string_view reason) {
  const std::lock_guard lock(mutex_);
  AgentTrustProfile profile = TRY(GetTrustProfile(ctx, agent_id, project_id));
  // Score and level don't move, so CanExecute answers as before and no audit entry is written. A
  // later proposal overwrites this one.
  profile.pending_level_change = true;
  profile.requested_level = level;
  profile.level_change_reason = reason;
  profile.level_change_request_at = db_.Now();
  TRY(db_.Save(ctx, profile), "save proposed level change");
  log::Info("trust level change proposed, awaiting human approval",
            {{"agent_id", agent_id}, {"requested_level", level}, {"reason", reason}});
  return {};
}

Result<void> TrustManager::SetTrustLevel(const Context& ctx, std::string_view agent_id,
                                         std::string_view project_id, std::string_view level,
                                         std::string_view operator_id, std::string_view reason) {
  const std::lock_guard lock(mutex_);
  const AgentTrustProfile before = TRY(GetTrustProfile(ctx, agent_id, project_id));
  // Setting the level already held writes nothing and adds no audit entry.
  if (before.trust_level == level) return {};

  AgentTrustProfile after = before;
  // The score stays as it was, so the next recorded outcome derives the level from it again and
  // replaces this one.
  after.trust_level = level;
  after.pending_level_change = false;
  after.requested_level.clear();
  TRY(Commit(ctx, before, after,
             {.change_type = TrustChange::kLevelChange,
              .reason = CutChars(reason, kReasonChars),
              .approved_by = CutChars(operator_id, kOperatorChars)}));
  log::Info("trust level manually overridden", {{"agent_id", agent_id},
                                                {"old_level", before.trust_level},
                                                {"new_level", level},
                                                {"operator", operator_id},
                                                {"reason", reason}});
  return {};
}

db::Query<AgentTrustProfile> TrustManager::ListProfiles(const Context& ctx,
                                                        std::string_view project_id) const {
  // The id settles the order of equal scores, so the list is stable between reads.
  return db_.From<AgentTrustProfile>(ctx)
      .Where("project_id = ?", project_id)
      .Order("score DESC, id");
}

Result<std::vector<model::TrustAuditLog>> TrustManager::GetAuditLogs(const Context& ctx,
                                                                     std::string_view agent_id,
                                                                     std::string_view project_id,
                                                                     int64_t limit) const {
  const auto entries = db_.From<model::TrustAuditLog>(ctx)
                           .Where("project_id = ?", project_id)
                           .WhereIfSet("agent_id = ?", agent_id);
  // Entries created at the same instant fall back to the higher id first.
  return TRY(entries.Order("created_at DESC, id DESC").Limit(ListLimit(limit)).Find(),
             "list audit logs");
}

// Called with the mutex held. The profile is saved first, so a failed save returns before an entry
// claims a change that didn't happen. A failed audit write is just logged, as the profile is
// already stored. An entry may show equal scores, as for a success at 100.
Result<void> TrustManager::Commit(const Context& ctx, const AgentTrustProfile& before,
                                  AgentTrustProfile& after, model::TrustAuditLog entry) const {
  TRY(db_.Save(ctx, after), "save trust profile");
  entry.project_id = after.project_id;
  entry.agent_id = after.agent_id;
  entry.old_score = before.score;
  entry.new_score = after.score;
  entry.old_level = before.trust_level;
  entry.new_level = after.trust_level;
  log::WarnIfFailed(db_.Create(ctx.Detached(), entry), "create trust audit log failed",
                    {{"agent_id", after.agent_id}});
  return {};
}

}  // namespace loom::corvane::agent
