#pragma once

#include "base/core/time.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::meeting {

// The width of a meeting's title column.
inline constexpr size_t kMaxTitleChars = 255;

struct ActionItem {
  std::string content;
  std::string assignee;
  std::string deadline;
};
JSON_FIELDS(ActionItem, content, assignee, deadline);

// What a model draws from minutes. A list that it left out is stored as null.
struct Analysis {
  std::string title;
  std::string summary;
  std::optional<std::vector<std::string>> participants;
  std::optional<std::vector<std::string>> decisions;
  std::optional<std::vector<ActionItem>> action_items;
};
JSON_FIELDS(Analysis, title, summary, participants, decisions, action_items);

// Billed to the context's project. The result has a title or a summary.
Result<Analysis> Analyze(const Context& ctx, llm::Gateway& llm, std::string minutes);

// A date, with or without a time of day; in UTC unless it names a zone. Nothing for other text.
std::optional<Time> ParseDeadline(std::string_view text);

// The analysis as a Markdown document for a knowledge base.
std::string BuildMeetingRAGContent(const Analysis& analysis);

}  // namespace loom::corvane::meeting
