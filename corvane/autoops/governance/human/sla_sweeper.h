#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "corvane/autoops/governance/human/human_config.h"
#include "corvane/notify/notification_sender.h"

namespace loom::corvane::autoops {

// Moves overdue nodes on: one step up their escalation chain, to "escalated" at its end, or to
// "timed_out" where the creator asked for that. Thread-safe.
class SLASweeper {
 public:
  SLASweeper(db::Database db, notify::NotificationSender& notifier, const HumanConfig& config)
      : db_(std::move(db)), notifier_(notifier), config_(config) {}

  // One pass. Gives the number of nodes moved on; one that fails is tried again by the next pass.
  int SLASweep(const Context& ctx) const;

 private:
  // Gives nothing when the node has been decided since the pass found it.
  Result<std::optional<model::HumanTaskNode>> MoveOn(const Context& ctx, uint64_t id) const;
  void Escalate(model::HumanTaskNode& node) const;
  void RepairChain(model::HumanTaskNode& node) const;
  void Announce(const Context& ctx, const model::HumanTaskNode& node) const;
  void NotifyEscalation(const Context& ctx, const model::HumanTaskNode& node,
                        std::string_view target, std::string_view detail) const;

  const db::Database db_;
  notify::NotificationSender& notifier_;
  const HumanConfig& config_;
};

}  // namespace loom::corvane::autoops
