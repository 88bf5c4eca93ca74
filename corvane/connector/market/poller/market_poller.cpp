/*
 * Runs one polling round for a project on request and decides whether the round is due. PollOnce
 * fixes the time and the page size, asks the store when the project last polled, and either
 * returns a postponement or goes on to RunRound. RunRound loads the state, lets PollRound work on
 * it through registry calls, and then saves it. The connector held here supplies only its
 * configuration and id; the calls themselves go to the registry, which must outlive the poller.
 */
#include "corvane/connector/market/poller/market_poller.h"

#include <algorithm>
#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "base/log/log.h"

namespace loom::corvane::connector::market {
namespace {

constexpr auto kPollerAgent = "system:marketdata-poller";
constexpr int64_t kDefaultPageSize = 20;

// A project's own fixed share of a quarter interval, so that projects do not all poll at once.
Duration JitterDelay(uint64_t project_id, Duration interval) {
  constexpr uint64_t kFnvOffsetBasis = 14695981039346656037U;
  constexpr uint64_t kFnvPrime = 1099511628211U;
  uint64_t hash = kFnvOffsetBasis;
  // This is the FNV-1a hash over the decimal digits; the multiplication is meant to wrap, which
  // unsigned arithmetic defines. The result depends on nothing but the project and the interval,
  // so a project gets the same delay at each check.
  for (const char digit : std::to_string(project_id)) {
    hash = (hash ^ static_cast<unsigned char>(digit)) * kFnvPrime;
  }
  // An interval of 300 s gives a delay from 0 up to, but not including, 75 s. The interval must be
  // long enough that its quarter is not zero; the 60 s minimum that PolymarketConfig::Read applies
  // sees to that.
  return Duration(hash % static_cast<uint64_t>((interval / 4).count()));
}

// Nothing when the round is due.
std::optional<PollReport> Postponement(uint64_t project_id, Duration interval, Time last,
                                       Time now) {
  const Duration jitter = JitterDelay(project_id, interval);
  // With a last poll at 12:00:00, an interval of 300 s and a jitter of 40 s, the next round is due
  // from 12:05:40 on, that moment included.
  const Time next = last + interval + jitter;
  if (now >= next) return std::nullopt;
  return PollReport{
      .project_id = project_id,
      .reason = fmt::format("未到轮询窗口：间隔 {} + 抖动 {}，下次最早 {}",
                            FormatDuration(interval), FormatDuration(jitter), next.Rfc3339()),
      .next_allowed_at = next.Rfc3339()};
}

}  // namespace

MarketPoller::MarketPoller(db::Database db, Registry& registry,
                           std::shared_ptr<const PolymarketConnector> connector)
    : db_(std::move(db)), registry_(registry), connector_(std::move(connector)) {}

Result<MarketPoller> MarketPoller::ByProvider(db::Database db, Registry& registry,
                                              std::string_view provider) {
  const auto live = registry.GetActiveByProvider(provider);
  if (!live) {
    return Errorf(
        "marketdata: 没有 active 的 {} 连接器实例（需先在连接器管理里注册，config 里配 proxy_url）",
        provider);
  }
  // The cast shares ownership, so the poller keeps the connector alive for as long as it exists
  // itself.
  auto connector = std::dynamic_pointer_cast<const PolymarketConnector>(live->instance);
  if (connector) return MarketPoller(std::move(db), registry, std::move(connector));
  // Through a reference, typeid names the actual class of the instance, which the message needs.
  const ConnectorInstance& other = *live->instance;
  return Errorf("marketdata: 连接器 {} 不是只读行情类型（实际 {}），拒绝轮询",
                live->row->connector_id, boost::core::demangle(typeid(other).name()));
}

Result<PollOutcome> MarketPoller::PollOnce(const Context& ctx, const PollOptions& options) const {
  const uint64_t project = options.project_id;
  // Refused before the store is opened, since state kept under 0 would be shared.
  if (project == 0) return Error("marketdata: project_id 不得为 0（禁全局共享游标/仓位池）");
  const PolymarketConfig& config = connector_->config();
  // One moment is taken for the whole round; the due check, the plan and the save all use it.
  const Time now = options.now.IsZero() ? db_.Now() : options.now;
  const PollStore store(db_, project);

  // A project without an earlier poll runs at once, without jitter. Forcing skips the due check
  // but not the load, so a database error still ends the call.
  if (const auto last = TRY(store.LoadLastPoll(ctx)); last && !options.force_ignore_due) {
    if (const auto report = Postponement(project, config.poll_interval, *last, now)) {
      return PollOutcome{.report = *report};
    }
  }
  // A limit of 0 or less means 20, and max_items caps the result: with max_items at 50, a limit of
  // 100 gives 50.
  const int64_t page_size = options.limit > 0 ? options.limit : kDefaultPageSize;
  return RunRound(ctx, store,
                  {.project_id = project,
                   .now = now,
                   .page_size = std::min(page_size, config.max_items),
                   .price_move_threshold = config.price_move_threshold});
}

Result<PollOutcome> MarketPoller::RunRound(const Context& ctx, const PollStore& store,
                                           const PollRound::Plan& plan) const {
  // Captures by reference, so it must not be used after RunRound returns.
  const auto call = [&](std::string_view tool, Json params) {
    return registry_.Execute(ctx, {.connector_id = connector_->ID(),
                                   .tool = std::string(tool),
                                   .agent_id = kPollerAgent,
                                   .params = std::move(params)});
  };
  PollState state = TRY(store.Load(ctx));
  // An error here returns before the save, which leaves the stored state as it was, and the next
  // attempt starts from there.
  PollOutcome outcome = TRY(PollRound(plan, call, state).Run());
  // The outcome is returned only after the save has succeeded. Were the events handed out first, a
  // failed save would let a later round find the same ones again.
  TRY(store.Save(ctx, std::move(state), plan.now));

  const PollReport& report = outcome.report;
  log::Info("marketdata poll round done", {{"connector_id", connector_->ID()},
                                           {"project_id", plan.project_id},
                                           {"discovery_calls", report.discovery_calls},
                                           {"price_calls", report.price_calls},
                                           {"resolution_call", report.resolution_call},
                                           {"new_events", report.new_events},
                                           {"watch_added", report.watch_added},
                                           {"events", report.events_emitted},
                                           {"degraded", report.degraded.size()}});
  return outcome;
}

}  // namespace loom::corvane::connector::market
