#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "base/cron/scheduler.h"
#include "corvane/agent/runtime/configs/config_loader.h"

namespace loom::corvane::agent {

class AgentRunManager;

// Starts a background run for each enabled cron configuration at its times, in the project of the
// configuration's employee. Firings may overlap. Thread-safe.
class AgentScheduler {
 public:
  AgentScheduler(db::Database db, AgentRunManager& runs, const ConfigLoader& configs, Clock& clock)
      : db_(std::move(db)), runs_(runs), configs_(configs), clock_(clock) {}

  Result<void> Start(const Context& ctx);
  // Waits for the firings in progress, but not for their runs.
  void Stop();
  // Follows the stored configurations. When they cannot be read, the current jobs stay.
  void Reload(const Context& ctx);

 private:
  // These two need `mutex_`.
  Result<void> ReplaceJobs(const Context& ctx);
  Result<void> Register(const Context& ctx, const model::AgentConfig& config);

  Result<uint64_t> ProjectOfAgent(const Context& ctx, const std::string& agent_id) const;
  // `known_project` is 0 when it could not be found at registration.
  void Fire(const Context& ctx, const model::AgentConfig& config, uint64_t known_project) const;

  const db::Database db_;
  AgentRunManager& runs_;
  const ConfigLoader& configs_;
  Clock& clock_;
  std::mutex mutex_;
  std::optional<cron::Scheduler> cron_;  // Present while running.
};

}  // namespace loom::corvane::agent
