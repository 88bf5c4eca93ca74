#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/connector/registry.h"
#include "corvane/model/report.h"
#include "corvane/report/report_settings.h"

namespace loom::corvane::report {

// Delivers reports by e-mail, Telegram and Feishu; any other channel only logs. Thread-safe.
class ReportPusher {
 public:
  ReportPusher(db::Database db, const ReportSettings& settings, connector::Registry& connectors)
      : db_(std::move(db)), settings_(settings), connectors_(connectors) {}

  // Tries each of the project's channels, and stores the worst outcome as the report's push status.
  // Fails when a channel did; a missing connector or a send that waits for review is no failure.
  Result<void> PushReport(const Context& ctx, model::ReportRecord& record) const;

 private:
  std::vector<std::string> ChannelsOf(const Context& ctx, std::string_view project_id) const;
  // These give a model::ReportPushStatus.
  Result<std::string_view> PushToChannel(const Context& ctx, const model::ReportRecord& record,
                                         const std::string& channel) const;
  Result<std::string_view> PushViaConnector(const Context& ctx, const model::ReportRecord& record,
                                            const std::string& provider,
                                            const model::Connector& connector) const;
  Result<Json> EmailParams(const Context& ctx, const model::ReportRecord& record) const;
  Result<Json> ChatParams(const Context& ctx, const model::ReportRecord& record,
                          std::string_view provider, const model::Connector& connector) const;

  const db::Database db_;
  const ReportSettings& settings_;
  connector::Registry& connectors_;
};

}  // namespace loom::corvane::report
