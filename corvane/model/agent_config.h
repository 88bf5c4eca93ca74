#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::model {

// How an agent is run: its prompt, tools and triggers.
struct AgentConfig {
  uint64_t id = 0;
  std::string config_id;
  std::string agent_id;
  std::string agent_name;
  std::string role;
  std::string xml_content;
  std::string run_mode;        // An AgentRunMode.
  std::string cron_expr;       // Five fields.
  std::string event_triggers;  // JSON list of event types that start a run.
  std::string system_prompt;
  std::string tools;  // JSON list of tool names the agent may use.
  int64_t max_token_limit = 0;
  bool auto_start = false;
  std::optional<std::string> project_id;
  bool enabled = false;
  int64_t version = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  // Not stored: filled in by the service that returns the record.
  std::string employee_name;
  bool dispatchable = false;
  std::string identity_reason;

  static const db::Table<AgentConfig>& Table();

  // The trimmed `project_id`; empty if there is none.
  std::string ProjectScope() const;
};

}  // namespace loom::corvane::model
