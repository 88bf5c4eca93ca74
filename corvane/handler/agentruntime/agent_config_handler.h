#pragma once

#include "corvane/agent/runtime/configs/config_editor.h"
#include "corvane/agent/runtime/configs/config_importer.h"
#include "corvane/agent/runtime/runs/scheduler.h"
#include "corvane/handler/handler.h"
#include "corvane/tools/workspace/sandbox.h"

namespace loom::corvane::handler {

// /api/v1/agent-configs: how the verified project's agents run. The timetable follows every change
// before it is answered.
class AgentConfigHandler {
 public:
  // `scheduler` is null when scheduling is switched off. A file is imported only from the
  // project's own directory of `sandbox`, which must outlive the handler.
  AgentConfigHandler(const db::Database& db, const config::RowRoom& rows,
                     agent::AgentScheduler* scheduler, const tools::Sandbox& sandbox)
      : configs_(db),
        editor_(db, rows),
        importer_(db, rows),
        scheduler_(scheduler),
        sandbox_(sandbox) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> List(Request& request);
  Result<Reply> Import(Request& request);
  Result<Reply> Create(Request& request);
  Result<Reply> Get(Request& request);
  Result<Reply> Update(Request& request);
  Result<Reply> Delete(Request& request);
  Result<Reply> Toggle(Request& request);

  // The configuration of the path, provided that it is the verified project's.
  Result<model::AgentConfig> OwnConfig(const Request& request) const;
  // The same without its long texts.
  Result<model::AgentConfig> OwnSettings(const Request& request) const;
  void ReloadScheduler(const Request& request) const;
  // A path to import from, provided that it lies in the project's directory, which is held.
  Result<tools::WorkspacePath> ProjectFile(const Request& request, std::string_view project,
                                           std::string_view path) const;
  Result<agent::XMLImportResult> ImportFile(const Request& request, std::string_view project,
                                            const tools::WorkspacePath& file) const;

  const agent::ConfigLoader configs_;
  const agent::ConfigEditor editor_;
  const agent::ConfigImporter importer_;
  agent::AgentScheduler* const scheduler_;
  const tools::Sandbox& sandbox_;
};

}  // namespace loom::corvane::handler
