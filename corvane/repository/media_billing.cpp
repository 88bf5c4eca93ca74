/*
 * Turns a reported media cost into a billing record, written only if it is not there yet, so a
 * repeated report is harmless.
 */
#include "corvane/repository/media_billing.h"

#include "base/log/log.h"
#include "corvane/model/token_billing_record.h"

namespace loom::corvane::repository {

Result<void> MediaBillingRepository::RecordMediaCost(const Context& ctx,
                                                     const MediaCost& cost) const {
  // An unbillable cost returns success, so the caller cannot tell it from a billed one.
  const bool billable = !cost.project_id.empty() && !cost.log_ref.empty() && cost.amount > 0;
  if (!billable) return {};
  model::TokenBillingRecord line{
      .project_id = cost.project_id,
      .task_id = cost.task_id,
      .log_ref = cost.log_ref,
      .cost = cost.amount,
      .unit_price_snapshot = cost.price_snapshot,
      .billed_at = db_.Now(),
  };
  // True only when the row was inserted, so a repeat is not logged as billed again.
  if (TRY(db_.CreateIfAbsent(ctx, line))) {
    log::Info("media cost billed", {{"project_id", cost.project_id},
                                    {"task_id", cost.task_id},
                                    {"log_ref", cost.log_ref},
                                    {"cost", cost.amount}});
  }
  return {};
}

}  // namespace loom::corvane::repository
