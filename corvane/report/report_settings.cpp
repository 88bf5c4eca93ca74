#include "corvane/report/report_settings.h"

#include "base/core/text.h"
#include "base/json/text_list.h"

namespace loom::corvane::report {

using model::ReportConfig;

std::vector<std::string> ParseRecipients(std::string_view stored) {
  const std::string text = Trim(stored);
  if (const auto list = json::Decode<std::vector<std::string>>(text)) {
    std::vector<std::string> addresses;
    for (const std::string& entry : *list) {
      if (!IsBlank(entry)) addresses.push_back(Trim(entry));
    }
    return addresses;
  }
  if (text.starts_with('[') || text.starts_with('{')) return {};
  return SplitTrimmed(json::DecodeOr<std::string>(text, text), ",");
}

namespace {

constexpr auto kRecipients = "recipients";
constexpr auto kPushChannels = "push_channels";

// The lists may be long: a reader that has no use for them leaves them in the database.
const std::string& ColumnsButLists() {
  static const std::string columns = ReportConfig::Table().ColumnsBut({kRecipients, kPushChannels});
  return columns;
}

}  // namespace

Result<ReportConfig> ReportSettings::GetReportConfig(const Context& ctx,
                                                     const std::string& project_id) const {
  const ReportConfig found =
      TRY(FirstOrCreate(ctx, project_id, db_.From<ReportConfig>(ctx).Select(ColumnsButLists())));
  // The row is held while its lists are read one at a time, so that a change landing meanwhile
  // cannot give an answer that mixes its lists with those before it.
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<ReportConfig> {
    ReportConfig config = TRY(Held(ctx, tx, found.id), "get report config");
    TRY(ReadLists(ctx, tx, {kRecipients, kPushChannels}, config), "get report config");
    return config;
  });
}

Result<ReportConfig> ReportSettings::Held(const Context& ctx, const db::Database& tx,
                                          uint64_t id) const {
  return tx.From<ReportConfig>(ctx).Select(ColumnsButLists()).WhereID(id).ForUpdate().First();
}

// One list at a time, so that reading a long one does not pass through the client beside another.
Result<void> ReportSettings::ReadLists(const Context& ctx, const db::Database& tx,
                                       const std::vector<std::string_view>& columns,
                                       ReportConfig& config) const {
  const auto row = tx.From<ReportConfig>(ctx).WhereID(config.id);
  for (const std::string_view column : columns) {
    std::vector<std::string> stored = TRY(row.Pluck<std::string>(column));
    if (stored.empty()) continue;
    (column == kRecipients ? config.recipients : config.push_channels) = std::move(stored.front());
  }
  return {};
}

Result<ReportConfig> ReportSettings::FirstOrCreate(const Context& ctx,
                                                   const std::string& project_id,
                                                   const db::Query<ReportConfig>& rows) const {
  if (const auto stored =
          TRY(rows.Where("project_id = ?", project_id).FirstOrNone(), "get report config")) {
    return *stored;
  }
  ReportConfig config{.project_id = project_id,
                      .daily_enabled = true,
                      .weekly_enabled = true,
                      .monthly_enabled = true,
                      .enabled = true,
                      .recipients = "[]",
                      .push_channels = "[]"};
  TRY(db_.From<ReportConfig>(ctx.Detached())
          .Where("project_id = ?", project_id)
          .FirstOrCreate(config),
      "create default report config");
  return config;
}

Result<ReportConfig> ReportSettings::SaveReportConfig(const Context& ctx,
                                                      const std::string& project_id,
                                                      SettingsChange change) const {
  const ReportConfig found =
      TRY(FirstOrCreate(ctx, project_id, db_.From<ReportConfig>(ctx).Select(ColumnsButLists())));
  // A list given takes the place of the stored one, whose bytes it gives back.
  uint64_t given = 0;
  std::vector<std::string> replaced;
  for (const auto& [list, column] : {std::pair(&change.recipients, kRecipients),
                                     std::pair(&change.push_channels, kPushChannels)}) {
    if (!*list) continue;
    given += (*list)->size();
    replaced.push_back(fmt::format("COALESCE(octet_length({}::text), 0)", column));
  }
  const uint64_t stored =
      replaced.empty()
          ? 0
          : static_cast<uint64_t>(TRY(
                db_.From<ReportConfig>(ctx).WhereID(found.id).Sum<int64_t>(Join(replaced, " + "))));
  std::optional<ReportConfig> saved;
  const auto save = [&]() -> Result<void> {
    saved = TRY(Save(ctx, found.id, std::move(change)));
    return {};
  };
  TRY(given > stored ? rows_.Keep(ctx, project_id, given - stored, save) : save());
  return std::move(*saved);
}

Result<ReportConfig> ReportSettings::Save(const Context& ctx, uint64_t id,
                                          SettingsChange change) const {
  // The stored lists are not read to be written back: only what changes is written. The row is
  // held from the read of its switches to the read of the lists it keeps, so that two changes at
  // once neither undo each other's switches nor answer each other's lists.
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<ReportConfig> {
    ReportConfig config = TRY(Held(ctx, tx, id), "get report config");
    config.daily_enabled = change.daily_enabled.value_or(config.daily_enabled);
    config.weekly_enabled = change.weekly_enabled.value_or(config.weekly_enabled);
    config.monthly_enabled = change.monthly_enabled.value_or(config.monthly_enabled);
    config.updated_at = db_.Now();
    std::vector<std::string_view> written = {"daily_enabled", "weekly_enabled", "monthly_enabled",
                                             "updated_at"};
    std::vector<std::string_view> kept;
    // Each list was written as the body was read, and its text moves into the row; one not given
    // is answered as stored.
    const auto take = [&](std::optional<json::EncodedTexts>& given, std::string& stored,
                          std::string_view column) {
      if (given) {
        stored = std::move(*given).Take();
        written.push_back(column);
      } else {
        kept.push_back(column);
      }
      given.reset();
    };
    take(change.recipients, config.recipients, kRecipients);
    take(change.push_channels, config.push_channels, kPushChannels);
    TRY(tx.From<ReportConfig>(ctx).WhereID(config.id).UpdateFrom(config, written));
    // The lists left as they were are answered as stored.
    TRY(ReadLists(ctx, tx, kept, config), "read report config lists");
    return config;
  });
}

Result<std::optional<ReportConfig>> ReportSettings::Find(const Context& ctx,
                                                         std::string_view project_id) const {
  return db_.From<ReportConfig>(ctx).Where("project_id = ?", project_id).FirstOrNone();
}

Result<std::vector<ReportConfig>> ReportSettings::ListEnabled(const Context& ctx) const {
  return db_.From<ReportConfig>(ctx).Select(ColumnsButLists()).Where("enabled").Order("id").Find();
}

}  // namespace loom::corvane::report
