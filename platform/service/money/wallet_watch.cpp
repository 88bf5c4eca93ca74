#include "platform/service/money/wallet_watch.h"

#include "platform/service/money/balance_alerts.h"

namespace loom::platform::service {

void WalletWatch::Check(const Context& ctx, uint64_t user_id, uint64_t project_id) const {
  const bool exhausted = RecordBalanceAlertIfNeeded(ctx, db_, user_id, project_id);
  // The debit, or the refusal, stands even if its caller has left.
  if (exhausted && suspend_on_zero_) suspension_.SuspendProjectsOf(ctx.Detached(), user_id);
}

}  // namespace loom::platform::service
