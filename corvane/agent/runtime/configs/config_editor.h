#pragma once

#include <optional>
#include <string>

#include "base/json/json.h"
#include "corvane/agent/runtime/configs/config_loader.h"
#include "corvane/config/row_room.h"

namespace loom::corvane::agent {

// A configuration as a person enters or changes it. What is absent keeps its value or default.
struct ConfigFields {
  std::optional<std::string> agent_id;
  std::optional<std::string> agent_name;  // Blank: the employee's name.
  std::optional<std::string> role;
  std::optional<std::string> run_mode;
  std::optional<std::string> cron_expr;
  std::optional<std::string> event_triggers;  // The text of a JSON list, like `tools`.
  std::optional<std::string> system_prompt;
  std::optional<std::string> tools;
  std::optional<int64_t> max_token_limit;
  std::optional<bool> auto_start;
  std::optional<bool> enabled;
  std::optional<std::string> xml_content;  // Only in a change.
};
JSON_FIELDS(ConfigFields, agent_id, agent_name, role, run_mode, cron_expr, event_triggers,
            system_prompt, tools, max_token_limit, auto_start, enabled, xml_content);

// Lets people write configurations, but only such as can run: as an active employee of the project,
// and with what their run mode needs. A refusal has the code kErrValidation. What a configuration
// keeps is weighed against its project's room in `rows` (config::RowRoom), and one past it is
// refused and writes nothing. Thread-safe.
class ConfigEditor {
 public:
  ConfigEditor(db::Database db, const config::RowRoom& rows)
      : db_(std::move(db)), rows_(rows), configs_(db_) {}

  // Takes the texts of `fields`, so that a long prompt is not copied.
  Result<model::AgentConfig> Create(const Context& ctx, std::string_view project_id,
                                    ConfigFields fields) const;
  // Gives the long texts that it wrote as they are kept, `system_prompt` and `xml_content`, in
  // `sent`, each empty where it was not sent or is read back instead: a long text is sent once and
  // answered from there, without being read back.
  Result<void> Update(const Context& ctx, const model::AgentConfig& stored, ConfigFields fields,
                      model::AgentConfig& sent) const;
  // Fills in who the employee is now, and whether work can be dispatched to it.
  model::AgentConfig WithIdentity(const Context& ctx, model::AgentConfig config) const;

 private:
  Result<std::string> RequireEmployee(const Context& ctx, std::string_view agent_id,
                                      std::string_view project_id) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  const ConfigLoader configs_;
};

}  // namespace loom::corvane::agent
