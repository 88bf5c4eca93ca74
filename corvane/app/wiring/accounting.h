#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/autoops/accounting/analysis/analyzer.h"
#include "corvane/autoops/accounting/budget/budget_controller.h"
#include "corvane/autoops/accounting/sessionlog/log_binder.h"
#include "corvane/autoops/accounting/sessionlog/log_tailer.h"
#include "corvane/autoops/accounting/sessionlog/round_billing.h"

namespace loom::corvane::wiring {

struct ModelAccess;
struct OutboundNotifications;

// What rounds cost, what they logged and whether there is money for another. The log tailer serves
// history only: its live loop is not started.
struct Accounting final : Phase {
  Accounting(Core& core, ModelAccess& models, OutboundNotifications& outbound);

  autoops::RoundBilling round_billing;
  autoops::LogBinder log_binder;
  autoops::LogTailer log_tailer;
  autoops::BudgetController budget;
  autoops::Analyzer analyzer;
};

}  // namespace loom::corvane::wiring
