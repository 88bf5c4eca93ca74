#pragma once

#include <span>

#include "corvane/llm/gateway.h"

namespace loom::corvane::autoops {

// What the user of a planning chat is after.
struct ChatIntents {
  bool extraction = false;  // The system's internal prompts.
  bool full_test = false;   // To have the software tested and repaired throughout.
};
JSON_FIELDS(ChatIntents, JSON_KEY(extraction, "extraction_intent"),
            JSON_KEY(full_test, "full_test_intent"));

// Has a model judge the last turns of the conversation, in one call that is billed to the context's
// project and never retried.
Result<ChatIntents> DetectChatIntents(const Context& ctx, llm::Gateway& gateway,
                                      std::span<const llm::Message> conversation);

}  // namespace loom::corvane::autoops
