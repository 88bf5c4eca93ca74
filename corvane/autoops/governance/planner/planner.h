#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/autoops/governance/planner/task_workspace.h"
#include "corvane/llm/gateway.h"
#include "corvane/model/auto_ops_task.h"

namespace loom::corvane::autoops {

// Writes the planning documents of one task with a model's help. The steps are declared in their
// usual order, which none of them checks; each replaces its documents whole, and leaves those that
// it has not reached as they were. Made for one request.
class Planner {
 public:
  using Conversation = std::span<const llm::Message>;

  Planner(llm::Gateway& llm, const TaskWorkspace& workspace) : llm_(llm), workspace_(workspace) {}

  Result<void> GenerateConvoSummary(const Context& ctx, Conversation conversation) const;
  Result<void> GeneratePRD(const Context& ctx, const model::AutoOpsTask& task) const;
  Result<void> GenerateTAD(const Context& ctx) const;
  // Rewrites the PRD and the TAD, both or neither, and keeps a snapshot of each.
  Result<void> ReviewApply(const Context& ctx, Conversation review) const;
  // One design document per module of the TAD, and the development plan.
  Result<void> GenerateModules(const Context& ctx) const;

 private:
  // A document that a review rewrites.
  struct Reviewed;

  Result<std::string> ReadIfPresent(std::string_view name) const;
  void Snapshot(const Reviewed& doc, std::string_view text) const;
  Result<std::string> Rewrite(const Context& ctx, const Reviewed& doc, std::string_view text,
                              Conversation review) const;
  Result<std::vector<std::string>> AskForModules(const Context& ctx, const std::string& tad) const;
  std::vector<std::string> ListModules(const Context& ctx, const std::string& tad) const;
  Result<std::string> Ask(const Context& ctx, std::string_view purpose, std::string_view role,
                          std::string question, Conversation before = {}) const;

  llm::Gateway& llm_;
  const TaskWorkspace& workspace_;
};

}  // namespace loom::corvane::autoops
