/*
 * Parses an XML document into agent configurations and writes each into one project, updating the
 * row of the same name and role or creating one. Both entry points lead to the same import, which
 * prepares and weighs all configurations before the first write. They are then stored one after
 * another, each tied to an employee by name where there is one, and a shared tally counts the
 * outcomes.
 */
#include "corvane/agent/runtime/configs/config_importer.h"

#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/log/log.h"
#include "base/os/file.h"
#include "corvane/agent/runtime/configs/config_xml.h"
#include "corvane/model/agent.h"

namespace loom::corvane::agent {
namespace {

using model::AgentConfig;

// The identity of a configuration that no employee answers to.
std::string DeterministicID(const AgentConfig& config) {
  // The same name and role give the same id each time. SHA-1 in hex has 40 digits, of which the
  // first 32 are kept.
  constexpr size_t kLength = 32;
  return crypto::Sha1Hex(config.agent_name + ":" + config.role).substr(0, kLength);
}

}  // namespace

Result<XMLImportResult> ConfigImporter::LoadFromFile(const Context& ctx, os::File& file,
                                                     std::string_view path,
                                                     std::string_view project_id) const {
  const std::string xml = TRY(os::ReadFile(file), "read xml file failed");
  const auto tally = TRY(Import(ctx, xml, path, project_id));
  log::Info("agent config xml imported", {{"file", path},
                                          {"project_id", tally.project_id},
                                          {"created", tally.created},
                                          {"updated", tally.updated}});
  return tally;
}

// The fixed words take the place of a path in the error for a document without configurations.
Result<XMLImportResult> ConfigImporter::LoadFromContent(const Context& ctx, std::string_view xml,
                                                        std::string_view project_id) const {
  return Import(ctx, xml, "xml content", project_id);
}

Result<XMLImportResult> ConfigImporter::Import(const Context& ctx, std::string_view xml,
                                               std::string_view origin,
                                               std::string_view project_id) const {
  auto configs = TRY(ParseConfigXml(xml), "parse xml failed");
  // A document that parses but holds no configuration is an error, not a tally of zeros.
  if (configs.empty()) return Errorf("no agent configurations found in {}", origin);
  XMLImportResult tally{.project_id = Trim(project_id)};
  uint64_t kept = 0;
  for (AgentConfig& config : configs) {
    // Set on each configuration from the caller's argument, whatever the parser left there, so the
    // document does not choose the project.
    config.project_id = tally.project_id;
    config.xml_content = xml;
    // The document counts once for each configuration, as each row stores it: three configurations
    // from a 10 KB document weigh 30 KB before their own texts.
    kept += config.xml_content.size() + config.agent_name.size() + config.role.size() +
            config.cron_expr.size() + config.event_triggers.size() + config.system_prompt.size() +
            config.tools.size();
  }
  TRY(rows_.Keep(ctx, tally.project_id, kept, [&]() -> Result<void> {
    // Stops at the first failure, and the tally is then not returned.
    for (AgentConfig& config : configs) TRY(ImportOne(ctx, std::move(config), tally));
    return {};
  }));
  return tally;
}

Result<void> ConfigImporter::ImportOne(const Context& ctx, AgentConfig config,
                                       XMLImportResult& tally) const {
  // Fails for a blank project before anything is written. The query is reused below for both the
  // lookup and the update, which keeps both within the project.
  const auto rows = TRY(configs_.InProject(ctx, tally.project_id));
  const std::string& name = config.agent_name;
  const std::string employee = TRY(FindEmployeeByName(ctx, config), "query employee failed");
  // Counted before the write, independently of created and updated: each configuration stored adds
  // one to either pair.
  ++(employee.empty() ? tally.unbound : tally.bound);
  if (employee.empty()) {
    log::Warn(
        "xml 导入：项目内无同名在册员工，该配置的运行身份不可派单"
        "（请在「智能体中心 → 运行配置」里改选员工，或先在组织架构里补建同名员工）",
        {{"agent_name", name}, {"project_id", tally.project_id}});
  }

  // Looked up afresh for each configuration, so a second one with the same name and role in a
  // document finds the row just written: the tally shows one created and one updated.
  const auto stored =
      TRY(rows.Where("agent_name = ? AND role = ?", name, config.role).FirstOrNone(),
          "query existing config failed");
  // A current employee wins, then the id already stored, then the derived one. A row whose
  // employee has since become inactive thus keeps its agent_id.
  config.agent_id = FirstNonEmpty({employee, stored ? stored->agent_id : DeterministicID(config)});
  if (!stored) {
    const auto created = configs_.CreateConfig(ctx, config);
    log::ErrorIfFailed(created, "failed to create agent config", {{"agent_name", name}});
    TRY(created, "create config for {} failed", name);
    ++tally.created;
    return {};
  }
  // Version 3 becomes 4. Name and role are not in the column list below, as the row was found by
  // them.
  config.version = stored->version + 1;
  const auto updated =
      rows.WhereID(stored->id)
          .UpdateFrom(config, {"agent_id", "xml_content", "run_mode", "cron_expr", "event_triggers",
                               "system_prompt", "tools", "max_token_limit", "auto_start", "enabled",
                               "version"});
  log::ErrorIfFailed(updated, "failed to update agent config", {{"agent_name", name}});
  TRY(updated, "update config for {} failed", name);
  ++tally.updated;
  return {};
}

// Compares the trimmed name and passes over inactive employees, so a configuration named after one
// counts as unbound.
Result<std::string> ConfigImporter::FindEmployeeByName(const Context& ctx,
                                                       const AgentConfig& config) const {
  // A blank name can match nobody, so the query is skipped.
  if (IsBlank(config.agent_name)) return "";
  const auto employee =
      TRY(db_.From<model::Agent>(ctx)
              .Where("name = ? AND project_id = ? AND status <> ?", Trim(config.agent_name),
                     config.ProjectScope(), model::AgentStatus::kInactive)
              .FirstOrNone());
  return employee ? employee->agent_id : "";
}

}  // namespace loom::corvane::agent
