#pragma once

#include <cstdint>
#include <string>

#include "base/core/clock.h"
#include "base/http/client/client.h"
#include "base/log/log.h"
#include "corvane/autoops/accounting/reportable_usage.h"
#include "corvane/service/platformlink/backoff.h"
#include "corvane/service/platformlink/billing_targets.h"

namespace loom::corvane::platformlink {

// What the reports of all projects travel by.
struct BillingChannel {
  std::string url;
  autoops::ReportableUsage usage;
  http::Client client;
  Clock& clock;
};

// One project's turn in a reporting pass. Any failure is logged, backs the project off and ends the
// turn with the batch's rows unmarked.
class ProjectReporter {
 public:
  ProjectReporter(const BillingChannel& channel, const BillingTarget& target,
                  ReporterBackoff& backoff)
      : channel_(channel), target_(target), backoff_(backoff) {}

  void Run(const Context& ctx);

 private:
  struct Batch;
  using Report = protocol::PlatformReportRequest;

  // These three give whether the turn goes on.
  bool Settle(const Context& ctx, const Batch& batch);
  bool SettleWithoutTokens(const Context& ctx, const Batch& batch);
  bool SettleByReport(const Context& ctx, const Batch& batch, const Report& report);

  Result<void> Send(const Context& ctx, const Report& report) const;
  Result<void> Mark(const Context& ctx, const Batch& batch) const;
  // Logs the failure, with `fields`, and gives false.
  bool BackOff(log::Level level, std::string_view message, const Error& error,
               std::vector<log::Field> fields = {});

  const BillingChannel& channel_;
  const BillingTarget& target_;
  ReporterBackoff& backoff_;
};

}  // namespace loom::corvane::platformlink
