/*
 * Folds partial tool calls into one list: Add finds the slot of each snapshot through SlotFor,
 * then overwrites the fields that the snapshot fills in. Values replace earlier ones and are not
 * appended, so a later arguments text must hold everything so far.
 */
#include "corvane/llm/tool_call_merger.h"

namespace loom::corvane::llm {
namespace {

void ReplaceIfGiven(std::string& stored, const std::string& given) {
  if (!given.empty()) stored = given;
}

}  // namespace

void ToolCallMerger::Add(std::span<const ToolCall> snapshots) {
  for (size_t position = 0; position < snapshots.size(); ++position) {
    const ToolCall& snapshot = snapshots[position];
    ToolCall& call = SlotFor(snapshot, position);
    ReplaceIfGiven(call.id, snapshot.id);
    ReplaceIfGiven(call.type, snapshot.type);
    ReplaceIfGiven(call.function.name, snapshot.function.name);
    ReplaceIfGiven(call.function.arguments, snapshot.function.arguments);
  }
}

ToolCall& ToolCallMerger::SlotFor(const ToolCall& snapshot, size_t position) {
  const auto slot_in = [this](auto& slots, const auto& key) -> ToolCall& {
    // The maps hold positions, not pointers, because calls_ may move its elements as it grows. A
    // new key gets the current size, which is where the push_back below puts its call.
    const auto [slot, is_new] = slots.try_emplace(key, calls_.size());
    if (is_new) calls_.push_back({.type = kFunctionType});
    return calls_[slot->second];
  };
  if (snapshot.index) return slot_in(by_index_, *snapshot.index);
  if (!snapshot.id.empty()) return slot_in(by_id_, snapshot.id);
  return slot_in(by_position_, position);
}

}  // namespace loom::corvane::llm
