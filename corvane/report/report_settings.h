#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "base/json/text_list.h"
#include "corvane/config/row_room.h"
#include "corvane/model/report.h"

namespace loom::corvane::report {

// What is absent stays as it is.
struct SettingsChange {
  std::optional<bool> daily_enabled;
  std::optional<bool> weekly_enabled;
  std::optional<bool> monthly_enabled;
  std::optional<json::EncodedTexts> recipients;
  std::optional<json::EncodedTexts> push_channels;
};
JSON_FIELDS(SettingsChange, daily_enabled, weekly_enabled, monthly_enabled, recipients,
            push_channels);

// The addresses in a stored JSON list, JSON text or plain text with commas.
std::vector<std::string> ParseRecipients(std::string_view stored);

// Which reports each project wants, and where they go. What its lists keep is weighed in `rows`.
// Thread-safe.
class ReportSettings {
 public:
  ReportSettings(db::Database db, const config::RowRoom& rows) : db_(std::move(db)), rows_(rows) {}

  // The first read creates the row, which switches the project's scheduled reports on.
  Result<model::ReportConfig> GetReportConfig(const Context& ctx,
                                              const std::string& project_id) const;
  // Lists that would take the project past its bound, weighed for what they add to those that they
  // replace, are refused (config::RowRoom) and change nothing.
  Result<model::ReportConfig> SaveReportConfig(const Context& ctx, const std::string& project_id,
                                               SettingsChange change) const;

  // Creates nothing.
  Result<std::optional<model::ReportConfig>> Find(const Context& ctx,
                                                  std::string_view project_id) const;
  // Without the lists of recipients and channels.
  Result<std::vector<model::ReportConfig>> ListEnabled(const Context& ctx) const;

 private:
  // The row of `project_id` as `rows` read it, or the new default one.
  Result<model::ReportConfig> FirstOrCreate(const Context& ctx, const std::string& project_id,
                                            const db::Query<model::ReportConfig>& rows) const;
  // Writes `change` into the row `id`, and reads the row back.
  Result<model::ReportConfig> Save(const Context& ctx, uint64_t id, SettingsChange change) const;
  // The row `id` without its lists, held until `tx` ends.
  Result<model::ReportConfig> Held(const Context& ctx, const db::Database& tx, uint64_t id) const;
  // Reads the named lists of `config`'s row into it.
  Result<void> ReadLists(const Context& ctx, const db::Database& tx,
                         const std::vector<std::string_view>& columns,
                         model::ReportConfig& config) const;

  const db::Database db_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::report
