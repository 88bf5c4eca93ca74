#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/autoops/governance/planner/guard.h"
#include "corvane/autoops/governance/planner/planned_tasks.h"
#include "corvane/handler/autoops/scope.h"

namespace loom::corvane::handler {

// The client keeps the conversation, and sends it with every turn.
struct ChatTurn {
  std::vector<llm::Message> history;
  std::string user_message;
};
JSON_FIELDS(ChatTurn, history, user_message);

// Answers one turn of a planning or modification chat as a stream of events. The stream opens with
// its first event; until then a failure can still be answered in the envelope.
class PlanningChat {
 public:
  PlanningChat(Request& request, llm::Gateway& llm, const ChatTurn& turn)
      : request_(request), llm_(llm), turn_(turn) {}

  // A failed detection is logged as `warning`, and counts as neither intent.
  autoops::ChatIntents DetectIntents(const autoops::TaskRef& task, std::string_view warning) const;
  void SendIntent(const autoops::ChatIntents& intents);

  // Each of these two ends the stream.
  Result<Reply> Answer(std::string system_prompt);
  Reply RefuseExtraction();

 private:
  EventStream& events();

  Request& request_;
  llm::Gateway& llm_;
  const ChatTurn& turn_;
  std::optional<EventStream> events_;
};

}  // namespace loom::corvane::handler
