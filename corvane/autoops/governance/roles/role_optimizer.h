#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "corvane/autoops/governance/roles/role_manager.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::autoops {

// What asks for an optimisation. No scheduler drives the last two, so they are refused.
struct OptimizeTrigger {
  static constexpr auto kDialog = "dialog";
  static constexpr auto kManual = "manual";
  static constexpr auto kCron = "cron";
  static constexpr auto kIdle = "idle";
};

// Has a model improve a role's prompt in the light of its experiences. Thread-safe.
class RoleOptimizer {
 public:
  RoleOptimizer(db::Database db, llm::Gateway& llm) : db_(std::move(db)), roles_(db_), llm_(llm) {}

  // Gives a new candidate with the active version's run settings. It is not activated.
  Result<model::RoleVersion> TriggerOptimize(const Context& ctx, const std::string& role_id,
                                             std::string_view trigger,
                                             std::string_view reason) const;

 private:
  std::string ExperienceList(const Context& ctx, std::string_view role_id) const;
  Result<std::string> AskForPrompt(const Context& ctx, const std::string& role_id,
                                   const std::string& question) const;

  const db::Database db_;
  const RoleManager roles_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::autoops
