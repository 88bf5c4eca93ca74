#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/model/trust.h"

namespace loom::corvane::agent {

// What the trust gate says about an action, and who would have to approve it.
struct TrustDecision {
  static constexpr auto kAllow = "allow";
  static constexpr auto kAuto = "auto";  // GetRequiredApproval's word for kAllow.
  static constexpr auto kHumanConfirm = "human_confirm";
  static constexpr auto kAdminApproval = "admin_approval";
  static constexpr auto kMeltdownStop = "meltdown_stop";  // The profile could not be read.
};

struct TrustVerdict {
  bool allowed = false;
  std::string decision;  // A TrustDecision.
  std::string reason;    // Empty when allowed.
};

// Keeps a score from 0 to 100 for each agent in each project, derives a level from it, and lets the
// level decide what the agent may do unasked. Every change is audited. Thread-safe.
class TrustManager {
 public:
  explicit TrustManager(db::Database db) : db_(std::move(db)) {}

  // Creates the profile when it is missing: a new agent may write, but not spend.
  Result<model::AgentTrustProfile> GetTrustProfile(const Context& ctx, std::string_view agent_id,
                                                   std::string_view project_id) const;
  Result<model::AgentTrustProfile> EvaluateTrust(const Context& ctx, std::string_view agent_id,
                                                 std::string_view project_id) const {
    return GetTrustProfile(ctx, agent_id, project_id);
  }

  // `action_type` is a model::ActionType; any other counts as a write. Fails closed.
  TrustVerdict CanExecute(const Context& ctx, std::string_view agent_id,
                          std::string_view project_id, std::string_view action_type) const;
  // kAuto, kHumanConfirm or kAdminApproval.
  std::string GetRequiredApproval(const Context& ctx, std::string_view agent_id,
                                  std::string_view project_id, std::string_view action_type) const;

  // The outcome of an action that was allowed. Both derive the level anew from the score.
  Result<void> RecordSuccess(const Context& ctx, std::string_view agent_id,
                             std::string_view project_id);
  Result<void> RecordFailure(const Context& ctx, std::string_view agent_id,
                             std::string_view project_id, std::string_view error_text);

  // Notes a wish for a person to act on; the level stays.
  Result<void> ProposeLevelChange(const Context& ctx, std::string_view agent_id,
                                  std::string_view project_id, std::string_view level,
                                  std::string_view reason);
  // Holds until the agent's next outcome. The caller vouches that `level` is a model::TrustLevel.
  Result<void> SetTrustLevel(const Context& ctx, std::string_view agent_id,
                             std::string_view project_id, std::string_view level,
                             std::string_view operator_id, std::string_view reason);

  // Highest score first. A profile may carry long texts, so a list reads the rows one at a time.
  db::Query<model::AgentTrustProfile> ListProfiles(const Context& ctx,
                                                   std::string_view project_id) const;
  // Newest first; of all agents when `agent_id` is empty.
  Result<std::vector<model::TrustAuditLog>> GetAuditLogs(const Context& ctx,
                                                         std::string_view agent_id,
                                                         std::string_view project_id,
                                                         int64_t limit) const;

 private:
  // Saves `after`, and audits the change with the type, reason and approver of `entry`.
  Result<void> Commit(const Context& ctx, const model::AgentTrustProfile& before,
                      model::AgentTrustProfile& after, model::TrustAuditLog entry) const;

  const db::Database db_;
  std::mutex mutex_;  // Held by the writers from the load to the audit.
};

}  // namespace loom::corvane::agent
