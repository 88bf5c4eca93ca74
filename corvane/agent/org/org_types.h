// What the organisation manager takes and gives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/encoded_object.h"
#include "base/json/json.h"
#include "corvane/model/agent.h"

namespace loom::corvane::agent {

// The permissions that an agent may hold.
inline constexpr auto kAgentPermissionKeys = std::to_array<std::string_view>(
    {"read", "write", "run_task", "spend_money", "send_email", "install_plugin", "install_software",
     "add_mcp", "optimize_prompt", "run_command", "adjust_weight"});

struct CreateAgentInput {
  std::string project_id;
  std::string company_id;
  std::string name;
  std::string role;
  std::string type;  // A model::AgentType.
  std::string parent_agent_id;
  std::string owner_id;  // "u42" for a person, "system", or the id of an agent.
  std::string role_description;
  std::string responsibility_boundary;
  std::string human_red_line;
};
JSON_FIELDS(CreateAgentInput, project_id, company_id, name, role, type, parent_agent_id, owner_id,
            role_description, responsibility_boundary, human_red_line);

// The organisation's tree as the agents' row ids, each list in the order of the project's agents.
struct OrgShape {
  std::vector<uint64_t> roots;
  std::map<std::string, std::vector<uint64_t>, std::less<>> children;  // By the parent's agent_id.
};

struct SkillBinding {
  std::string skill_id;
  int64_t version = 0;  // 0 or less pins none.
};
JSON_FIELDS(SkillBinding, skill_id, version);

struct CreateSkillInput {
  std::string skill_id;
  std::string name;
  std::string category;
  json::EncodedObject definition;
  std::string notes;
};
JSON_FIELDS(CreateSkillInput, skill_id, name, category, definition, notes);

struct BindConnectorInput {
  std::string connector_id;
  std::string scope;
};
JSON_FIELDS(BindConnectorInput, connector_id, scope);

struct PerformanceInput {
  std::string agent_id;
  std::string task_id;
  std::string assignment_path;
  double quality_score = 0;
  int64_t duration = 0;
  std::string rework_reason;  // Empty when there was no rework.
  std::string user_feedback;
  int64_t user_rating = 0;
};
JSON_FIELDS(PerformanceInput, agent_id, task_id, assignment_path, quality_score, duration,
            rework_reason, user_feedback, user_rating);

struct PerformanceSummary {
  std::string agent_id;
  double avg_score = 0;
  int64_t total_tasks = 0;
  double rework_rate = 0;  // From 0 to 1.
  std::map<std::string, int64_t> top_rework_reasons;
};
JSON_FIELDS(PerformanceSummary, agent_id, avg_score, total_tasks, rework_rate, top_rework_reasons);

struct AssignTaskInput {
  std::string project_id;  // Empty for the manager's.
  std::string manager_id;
  std::string task_id;
  std::string task_type;
  std::string task_desc;
};
JSON_FIELDS(AssignTaskInput, project_id, manager_id, task_id, task_type, task_desc);

struct AssignmentResult {
  std::string task_id;
  std::string assigned_agent;
  std::string assignment_path;
  std::string reason;
};
JSON_FIELDS(AssignmentResult, task_id, assigned_agent, assignment_path, reason);

}  // namespace loom::corvane::agent
