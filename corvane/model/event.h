#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/text_list.h"

namespace loom::corvane::model {

// The urgency of an event, highest first.
struct EventPriority {
  static constexpr auto kUrgent = "urgent";
  static constexpr auto kImportant = "important";
  static constexpr auto kNormal = "normal";
  static constexpr auto kLow = "low";
};

// An event is classified (processing), then handed to agents (processed) or closed (ignored).
struct EventStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kProcessing = "processing";
  static constexpr auto kProcessed = "processed";
  static constexpr auto kIgnored = "ignored";
};

// An inbound business event. `source` and a non-empty `source_event_id` are unique together.
struct Event {
  uint64_t id = 0;
  std::string event_id;
  std::string source;
  std::string source_event_id;
  std::string event_type;  // Kind of event (for example "message", "event_classified").
  std::string title;
  std::string content;
  std::string raw_payload;
  std::string priority;  // An EventPriority.
  int64_t score = 0;
  double estimated_value = 0;  // In yuan.
  std::string project_id;
  std::string strategy_tag;
  std::string status;  // An EventStatus.
  EventAgentList assigned_agents;
  std::string process_result;
  std::optional<Time> processed_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Event>& Table();
};

// An assigned event waits until its agent is idle.
struct AssignmentStatus {
  static constexpr auto kAssigned = "assigned";
  static constexpr auto kProcessing = "processing";
  static constexpr auto kFailed = "failed";
};

// Whether an event's run waits its turn (async) or runs beside the agent's current one (multi).
struct DispatchMode {
  static constexpr auto kAsync = "async";
  static constexpr auto kMulti = "multi";
};

// Hands an event to an agent.
struct EventAssignment {
  uint64_t id = 0;
  std::string event_id;
  std::string agent_id;
  std::string status;         // An AssignmentStatus.
  std::string dispatch_mode;  // A DispatchMode.
  Time assigned_at;
  std::string result;
  std::string error;
  Time created_at;

  static const db::Table<EventAssignment>& Table();
};

}  // namespace loom::corvane::model
