/*
 * Declares the handler behind the report routes, which holds no data of its own and only refers to
 * the services that do the work. Its private routes share two helpers, one that admits a request
 * for a project and one that loads a report by id. BindRoutes has to run before any of them can be
 * reached.
 */
#pragma once

#include "corvane/handler/handler.h"
#include "corvane/report/report_engine.h"
#include "corvane/report/report_pusher.h"
#include "corvane/report/report_settings.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::handler {

// The verified project's reports and their settings.
class ReportHandler {
 public:
  // Only references are kept, so all five objects must outlive the handler.
  ReportHandler(const report::ReportEngine& engine, const report::ReportSettings& settings,
                const report::ReportPusher& pusher, const featureflag::FeatureFlagService& flags,
                const Clock& clock)
      : engine_(engine), settings_(settings), pusher_(pusher), flags_(flags), clock_(clock) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  // A feature switch, and what a route answers while it is off.
  struct Gate {
    // Views, not copies: a gate is static, so both texts must live as long as the program, as
    // string literals do.
    std::string_view key;
    std::string_view refusal;
  };
  static const Gate kSettingsGate, kReadingGate, kWritingGate;

  Result<Reply> GetConfig(Request& request);
  Result<Reply> UpdateConfig(Request& request);
  Result<Reply> GenerateReport(Request& request);
  Result<Reply> GetHistory(Request& request);
  Result<Reply> GetReport(Request& request);
  Result<Reply> SendReport(Request& request);

  Result<model::ReportRecord> NamedReport(const Request& request) const;
  Result<std::string> Admit(const Request& request, std::string_view named, const Gate& gate) const;

  const report::ReportEngine& engine_;
  const report::ReportSettings& settings_;
  const report::ReportPusher& pusher_;
  const featureflag::FeatureFlagService& flags_;
  const Clock& clock_;
};

}  // namespace loom::corvane::handler
