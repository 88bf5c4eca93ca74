/*
 * Holds what the cloud providers have in common: a table that translates their state words into
 * the platform's statuses, and a polling loop that waits for a public address. The loop knows no
 * cloud; the provider passes in a lookup, and the loop supplies the timing, the deadline and the
 * cancellation.
 */
#include "platform/cloud/provider.h"

#include "platform/model/instance.h"

namespace loom::platform::cloud {
namespace {

using model::InstanceStatus, model::Provider;

constexpr Duration kPollInterval = 5s;

struct StateMeaning {
  std::string_view provider;
  std::string_view state;
  std::string_view status;
};

// Matching is exact, including case. Several states share a status: a terminating machine counts
// as stopping, and a migrating one as running.
constexpr StateMeaning kStates[] = {
    {Provider::kTencentCloud, "PENDING", InstanceStatus::kCreating},
    {Provider::kTencentCloud, "LAUNCH_FAILED", InstanceStatus::kFailed},
    {Provider::kTencentCloud, "RUNNING", InstanceStatus::kRunning},
    {Provider::kTencentCloud, "STARTING", InstanceStatus::kStarting},
    {Provider::kTencentCloud, "STOPPING", InstanceStatus::kStopping},
    {Provider::kTencentCloud, "STOPPED", InstanceStatus::kStopped},
    {Provider::kTencentCloud, "SHUTDOWN", InstanceStatus::kStopped},
    {Provider::kTencentCloud, "REBOOTING", InstanceStatus::kRebooting},
    {Provider::kTencentCloud, "TERMINATING", InstanceStatus::kStopping},
    {Provider::kTencentCloud, "TERMINATED", InstanceStatus::kTerminated},
    {Provider::kLinode, "provisioning", InstanceStatus::kCreating},
    {Provider::kLinode, "cloning", InstanceStatus::kCreating},
    {Provider::kLinode, "booting", InstanceStatus::kStarting},
    {Provider::kLinode, "running", InstanceStatus::kRunning},
    {Provider::kLinode, "migrating", InstanceStatus::kRunning},
    {Provider::kLinode, "rebooting", InstanceStatus::kRebooting},
    {Provider::kLinode, "shutting_down", InstanceStatus::kStopping},
    {Provider::kLinode, "offline", InstanceStatus::kStopped},
};

}  // namespace

// Provider and state must both match, so "running" under Tencent Cloud's name finds nothing.
std::string_view MapProviderStatus(std::string_view provider, std::string_view state) {
  for (const StateMeaning& known : kStates) {
    if (known.provider == provider && known.state == state) return known.status;
  }
  return {};
}

Result<Addresses> AwaitPublicAddress(const Context& ctx, Clock& clock, Duration limit,
                                     const std::function<Result<Addresses>()>& look,
                                     const Error& too_late) {
  // The deadline is fixed once and checked before each look. With a limit of 12s and instant
  // lookups, looks happen at 0, 5 and 10s, and the loop ends at 15s. A limit of zero gives no look
  // at all.
  for (const Time deadline = clock.Now() + limit; clock.Now() < deadline;) {
    TRY(ctx.Check());
    // A failed lookup and an empty address both lead to another round. A look begun before the
    // deadline may end after it, and its address still counts.
    if (auto found = look(); found && !found->ip.empty()) return found;
    TRY(clock.Sleep(ctx, kPollInterval));
  }
  return too_late;
}

}  // namespace loom::platform::cloud
