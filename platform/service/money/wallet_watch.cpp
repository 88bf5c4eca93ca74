#include "platform/service/money/wallet_watch.h"

#include "platform/service/money/balance_alerts.h"

namespace loom::platform::service {
namespace {

constexpr auto kExhausted = "平台余额已耗尽";
constexpr auto kShort = "平台余额不足以支付用量";

}  // namespace

void WalletWatch::Check(const Context& ctx, uint64_t user_id, uint64_t project_id) const {
  const bool exhausted = RecordBalanceAlertIfNeeded(ctx, db_, user_id, project_id);
  // The debit stands even if its caller has left.
  if (exhausted && suspend_on_zero_)
    suspension_.SuspendProjectsOf(ctx.Detached(), user_id, kExhausted);
}

void WalletWatch::CheckRefusal(const Context& ctx, uint64_t user_id, uint64_t project_id) const {
  const bool exhausted = RecordBalanceAlertIfNeeded(ctx, db_, user_id, project_id);
  if (!suspend_on_zero_) return;
  const Context lasting = ctx.Detached();
  // Money that is left but pays no report pays for no more work either.
  const auto* cause = exhausted ? kExhausted : kShort;
  suspension_.SuspendProjectsOf(lasting, user_id, cause);
  // The engine that sent the report is at work, even if its owner resumed its loop there alone
  // while its project stayed paused here.
  suspension_.HaltLoopOf(lasting, project_id, cause);
}

}  // namespace loom::platform::service
