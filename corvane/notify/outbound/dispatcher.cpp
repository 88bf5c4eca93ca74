#include "corvane/notify/outbound/dispatcher.h"

#include <algorithm>
#include <tuple>

#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::notify {
namespace {

// Expired digests are swept out only above this many.
constexpr size_t kDigestsBeforeSweep = 512;

}  // namespace

void Dispatcher::Dispatch(const Context& ctx, const Context& running, const Job& job) {
  if (IsRepeat(job)) {
    log::Info("notify: duplicate within dedup window, outbound skipped",
              {{"source", job.source}, {"title", job.title}});
    return;
  }
  // The worker serves every project: each call is made, and its audit row kept, as the job's
  // project's.
  const Context owned = llm::WithAttributionIfEmpty(ctx, {.project_id = job.project_id});
  for (const Target& target : PrepareTargets(owned, registry_, job)) {
    if (running.Done()) return;
    SendWithRetry(owned, running, job, target);
  }
}

bool Dispatcher::IsRepeat(const Job& job) {
  const Time now = clock_.Now();
  if (repeat_until_.size() > kDigestsBeforeSweep) {
    std::erase_if(repeat_until_, [&](const auto& entry) { return entry.second < now; });
  }
  // Hashed piece by piece, so that a long content is not copied to be weighed.
  crypto::Hasher digest(crypto::Algorithm::kSha256);
  digest.Update(job.source).Update("|").Update(job.ref_id).Update("|").Update(job.title);
  Time& until = repeat_until_[crypto::HexEncode(digest.Update("|").Update(job.content).Finish())];
  if (until > now) return true;
  until = now + config_.dedup_window;
  return false;
}

void Dispatcher::SendWithRetry(const Context& ctx, const Context& running, const Job& job,
                               const Target& target) {
  const log::Field provider{"provider", target.provider};
  const log::Field connector_id{"connector_id", target.call.connector_id};
  if (target.unreviewed) {
    log::Warn(
        "notify: auto-ops notify via write_auto（未经人工审批直发，长测环境请改为 write_review）",
        {provider, connector_id});
  }
  const auto& backoff = config_.retry_backoff;
  for (int64_t retries = 0; AllowSend(target.provider); ++retries) {
    WaitForInterval(running);
    if (Attempt(ctx, job, target)) return;
    if (retries >= config_.max_retry) {
      log::Error("notify: outbound retries exhausted, giving up (in-app record kept)",
                 {provider, connector_id, {"attempts", retries + 1}});
      return;
    }
    const Duration pause = backoff[std::min(static_cast<size_t>(retries), backoff.size() - 1)];
    if (!clock_.Sleep(running, pause)) return;
  }
}

bool Dispatcher::AllowSend(const std::string& provider) {
  if (const Time today = clock_.Now().StartOfDay(); today != day_) {
    day_ = today;
    asked_today_.clear();
  }
  const int64_t earlier = asked_today_[provider]++;
  if (earlier == config_.daily_limit_per_channel) {
    log::Warn(
        "notify: daily outbound limit reached, further outbound dropped (in-app records kept)",
        {{"provider", provider}, {"daily_limit", config_.daily_limit_per_channel}});
  }
  return earlier < config_.daily_limit_per_channel;
}

// A stop cuts the pause short, but the attempt that waited for it is still made.
void Dispatcher::WaitForInterval(const Context& running) {
  const Duration wait = last_attempt_ + config_.min_interval - clock_.Now();
  if (wait > 0s) std::ignore = clock_.Sleep(running, wait);
  last_attempt_ = clock_.Now();
}

// A message that now waits in the connector's review counts as delivered.
bool Dispatcher::Attempt(const Context& ctx, const Job& job, const Target& target) {
  const auto result = registry_.Execute(ctx, target.call);
  std::vector<log::Field> fields = {{"provider", target.provider},
                                    {"connector_id", target.call.connector_id},
                                    {"source", job.source},
                                    {"notif_id", job.notification_id}};
  if (result) {
    fields.insert(fields.end(), {{"status", result->status}, {"audit_id", result->audit_id}});
  } else {
    fields.emplace_back("error", result.error());
  }
  const bool delivered = result && !result->failed();
  log::Write(delivered ? log::Level::kInfo : log::Level::kError, "notify: outbound dispatch",
             fields);
  return delivered;
}

}  // namespace loom::corvane::notify
