#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/core/context.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/chat.h"

namespace loom::corvane::llm {

// Decides whom each call belongs to, and counts the decisions. Thread-safe.
class AttributionTracker {
 public:
  // The request's own project, else the context's attribution, else its run scope. The result has
  // either a project and a source, or a missing reason.
  Attribution Attribute(const Context& ctx, const ChatRequest& request);

  // By "attributed:<source>" and "missing:<reason>".
  std::map<std::string, int64_t> Counts() const;

 private:
  int64_t Count(const std::string& key);

  mutable std::mutex mutex_;
  std::map<std::string, int64_t> counts_;
};

}  // namespace loom::corvane::llm
