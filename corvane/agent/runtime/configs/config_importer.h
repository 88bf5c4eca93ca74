#pragma once

#include <string>

#include "base/json/json.h"
#include "base/os/file.h"
#include "corvane/agent/runtime/configs/config_loader.h"
#include "corvane/config/row_room.h"

namespace loom::corvane::agent {

struct XMLImportResult {
  std::string project_id;
  int64_t created = 0;
  int64_t updated = 0;
  int64_t bound = 0;  // To the employee of the same name.
  int64_t unbound = 0;
};
JSON_FIELDS(XMLImportResult, project_id, created, updated, bound, unbound);

// Brings the configurations of an XML document (see config_xml.h) into a project. One of the same
// name and role is rewritten and gets a new version. What was written before a failure stays.
// What the whole document's configurations keep (each with the document) is weighed at once against
// the project's room in `rows` (config::RowRoom): a document past it is refused, and writes
// nothing. Thread-safe.
class ConfigImporter {
 public:
  ConfigImporter(db::Database db, const config::RowRoom& rows)
      : db_(std::move(db)), rows_(rows), configs_(db_) {}

  // Reads the document from `file`, already open, which `path` names.
  Result<XMLImportResult> LoadFromFile(const Context& ctx, os::File& file, std::string_view path,
                                       std::string_view project_id) const;
  Result<XMLImportResult> LoadFromContent(const Context& ctx, std::string_view xml,
                                          std::string_view project_id) const;

 private:
  Result<XMLImportResult> Import(const Context& ctx, std::string_view xml, std::string_view origin,
                                 std::string_view project_id) const;
  Result<void> ImportOne(const Context& ctx, model::AgentConfig config,
                         XMLImportResult& tally) const;
  // Empty when the project has no such employee.
  Result<std::string> FindEmployeeByName(const Context& ctx,
                                         const model::AgentConfig& config) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  const ConfigLoader configs_;
};

}  // namespace loom::corvane::agent
