#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/config/row_room.h"
#include "corvane/model/project_template.h"

namespace loom::corvane::templates {

inline constexpr auto kGeneralCategory = "general";

// What is empty matches every template.
struct TemplateFilter {
  std::string category;
  std::string industry;
  int64_t limit = 0;  // From 1 to 200; anything else means 50.
};

// Keeps the templates, which all projects of an engine share. Ids are given as the client spelled
// them, and failures are AppErrors. What a template made from a project keeps is weighed in `rows`
// (config::RowRoom) against the room of the project that it was sunk from, or of no project where
// it was exported; a record of an application against the room of its project. One past the room
// is refused and writes nothing. Thread-safe.
class TemplateEngine {
 public:
  TemplateEngine(db::Database db, const config::RowRoom& rows) : db_(std::move(db)), rows_(rows) {}

  // The enabled ones, most used first.
  db::Query<model::ProjectTemplate> ListTemplates(const Context& ctx,
                                                  const TemplateFilter& filter) const;
  // Enabled or not.
  Result<model::ProjectTemplate> GetTemplate(const Context& ctx, std::string_view id) const;

  // Fills `draft`, which holds the name and whatever else describes the template, with the
  // project's agents and budget, and stores it in one insert.
  Result<model::ProjectTemplate> CreateTemplateFromProject(const Context& ctx,
                                                           std::string_view project_id,
                                                           model::ProjectTemplate draft) const;

  // Not atomic, but repeatable. The overrides are only recorded.
  Result<model::TemplateApplication> ApplyTemplate(const Context& ctx, std::string_view id,
                                                   std::string_view project_id,
                                                   const std::optional<JsonMap>& overrides) const;

  Result<void> IncrementUsage(const Context& ctx, std::string_view id) const;

 private:
  Result<void> CheckNameAndCategory(const Context& ctx, const model::ProjectTemplate& draft) const;
  // Whether the template exists.
  Result<bool> CountUse(const Context& ctx, uint64_t id) const;
  void CountApplication(const Context& ctx, uint64_t id) const;

  const db::Database db_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::templates
