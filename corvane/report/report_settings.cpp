#include "corvane/report/report_settings.h"

#include "base/core/text.h"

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

Result<ReportConfig> ReportSettings::GetReportConfig(const Context& ctx,
                                                     const std::string& project_id) const {
  if (const auto stored = TRY(Find(ctx, project_id), "get report config")) return *stored;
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
  ReportConfig config = TRY(GetReportConfig(ctx, project_id));
  config.daily_enabled = change.daily_enabled.value_or(config.daily_enabled);
  config.weekly_enabled = change.weekly_enabled.value_or(config.weekly_enabled);
  config.monthly_enabled = change.monthly_enabled.value_or(config.monthly_enabled);
  // Each list is let go of once encoded, so that a long one is held once while it is written.
  if (change.recipients) config.recipients = json::Encode(*change.recipients);
  change.recipients.reset();
  if (change.push_channels) config.push_channels = json::Encode(*change.push_channels);
  change.push_channels.reset();
  TRY(db_.Save(ctx, config));
  return config;
}

Result<std::optional<ReportConfig>> ReportSettings::Find(const Context& ctx,
                                                         std::string_view project_id) const {
  return db_.From<ReportConfig>(ctx).Where("project_id = ?", project_id).FirstOrNone();
}

Result<std::vector<ReportConfig>> ReportSettings::ListEnabled(const Context& ctx) const {
  return db_.From<ReportConfig>(ctx).Where("enabled").Order("id").Find();
}

}  // namespace loom::corvane::report
