#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "corvane/llm/chat.h"

namespace loom::corvane::llm {

// Turns the tool-call snapshots of one stream into complete calls. A snapshot is matched by the
// provider's index, else by its id, else by its position in its chunk. Not thread-safe.
class ToolCallMerger {
 public:
  void Add(std::span<const ToolCall> snapshots);

  // In order of first appearance.
  const std::vector<ToolCall>& Calls() const { return calls_; }

 private:
  ToolCall& SlotFor(const ToolCall& snapshot, size_t position);

  std::map<int64_t, size_t> by_index_;
  std::map<std::string, size_t> by_id_;
  std::map<size_t, size_t> by_position_;
  std::vector<ToolCall> calls_;
};

}  // namespace loom::corvane::llm
