/*
 * Takes a chat call through attribution, the token limit and the choice of an order of providers,
 * then asks them one by one until one starts a stream. Each provider is kept by name together with
 * its circuit breaker, which both the calls and a periodic health check consult or feed.
 * Providers, rules and degrade switches are shared under one mutex; callers work on copies taken
 * under it, so it is not held while a provider is asked. Providers have to be registered before
 * Start for the health checks to begin.
 */
#include "corvane/llm/router.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <tuple>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/llm/call_meter.h"

namespace loom::corvane::llm {
namespace {

// Given to each provider separately, not to a whole round.
constexpr Duration kHealthCheckTimeout = 10s;

// Fills each place by a draw among the entries that are left, in proportion to their weights.
void ShuffleByWeight(auto& entries, auto weight_of) {
  // Local to the call, so concurrent calls share no generator and need no lock for it.
  std::minstd_rand random(std::random_device{}());
  for (auto place = entries.begin(); place != entries.end(); ++place) {
    std::vector<double> weights;
    std::transform(place, entries.end(), std::back_inserter(weights), weight_of);
    // The distribution yields an offset from `place`. With weights 3 and 1 the first entry takes
    // the first place three times in four; the entry swapped away stays in the draw for the places
    // after it.
    std::iter_swap(place,
                   place + std::discrete_distribution(weights.begin(), weights.end())(random));
  }
}

}  // namespace

Router::Router(const config::LLMRouterConfig& config, std::optional<db::Database> db, Clock& clock)
    : config_(config), db_(std::move(db)), clock_(clock) {}

void Router::RegisterProvider(std::shared_ptr<const Provider> provider) {
  // Read before `provider` is moved into the map below.
  const ProviderInfo info = provider->Info();
  auto breaker = std::make_shared<CircuitBreaker>(info.name, config_.circuit_breaker_threshold,
                                                  config_.circuit_breaker_recovery, clock_);
  const std::lock_guard lock(mutex_);
  // Calls that already copied the old pair keep using it through their shared pointers; its
  // breaker's counts do not carry over to the new one.
  backends_[info.name] = {std::move(provider), std::move(breaker)};
  log::Info("llm provider registered", {{"provider", info.name}, {"model", info.model}});
}

void Router::SetRouteRule(std::string_view task_type, RouteRule rule) {
  const std::lock_guard lock(mutex_);
  rules_[std::string(task_type)] = std::move(rule);
}

void Router::Start() {
  if (!IsConfigured()) {
    log::Warn("llm router: no providers registered, running in skeleton mode");
    return;
  }
  for (const ProviderInfo& info : ListProviders()) {
    log::Info("llm router: provider ready", {{"provider", info.name}});
  }
  // An interval of zero or less turns the health checks off, while calls are still routed.
  if (config_.health_check_interval <= Duration::zero()) return;
  if (!tasks_.Every(clock_, config_.health_check_interval,
                    [this](const Context& ctx) { CheckHealth(ctx); })) {
    log::Error("llm router start failed");
  }
}

void Router::Stop() {
  tasks_.Stop();
  log::Info("llm router: stopped");
}

Result<ChunkStream> Router::StreamChatBorrowing(const Context& ctx, ChatRequest& request) {
  // The task group's context doubles as the stopped flag, so no separate one has to be kept in
  // step with Stop.
  if (tasks_.context().Done()) return Errorf("router is stopped");
  const Attribution owner = attribution_.Attribute(ctx, request);
  // A limit of zero or less means no limit. A request for exactly the limit passes.
  if (const int limit = config_.max_tokens_per_call; limit > 0 && request.max_tokens > limit) {
    return Errorf("max_tokens {} exceeds global limit {}", request.max_tokens, limit);
  }
  // Has to be set before SelectProviders, which looks up the project's degrade switch by it.
  request.project_id = owner.project_id;
  request.stream = true;

  // A copy, so a SetRouteRule during the failover does not change the rule halfway through this
  // call.
  const std::optional<RouteRule> rule = RuleFor(request.task_type);
  // A rule adjusts the request in place for each provider, from what the caller asked. That is kept
  // only where there is a rule: the model asked for is the caller's text, of any length.
  std::optional<std::tuple<std::string, bool, std::string>> asked;
  if (rule) asked.emplace(request.model, request.thinking_enabled, request.reasoning_effort);
  std::optional<Error> last_error;
  for (const auto& [provider, breaker] : SelectProviders(request, rule)) {
    const ProviderInfo& info = provider->Info();
    // A skipped provider is not asked and gets no failed start recorded. The error is kept so
    // that, when every breaker is open, the caller learns why.
    if (!breaker->IsAvailable()) {
      log::Warn("provider circuit breaker open, skipping", {{"provider", info.name}});
      last_error = Errorf("provider {} circuit breaker open", info.name);
      continue;
    }
    log::Info("routing LLM call",
              {{"provider", info.name}, {"model", info.model}, {"task_type", request.task_type}});
    const Attempt attempt{ctx, info, breaker, owner, db_};
    if (rule) {
      // Apply fills the effort only when it is empty and never switches thinking off. Without this
      // reset, an agent call that failed on DeepSeek would reach GLM with thinking on and effort
      // "max".
      std::tie(request.model, request.thinking_enabled, request.reasoning_effort) = *asked;
      rule->Apply(request, info);
    }
    auto stream = provider->StreamChat(ctx, request);
    if (stream) return Metered(*std::move(stream), attempt, request, clock_);

    const Error& error = stream.error();
    // Checked before RecordFailedStart, so a call the caller gave up is not recorded as the
    // provider's failure, and no further provider is asked. The caller gets the context's error,
    // not the provider's.
    if (IsCallersDoing(ctx, error)) {
      log::Warn("stream chat canceled by client, aborting",
                {{"error", error}, {"provider", info.name}});
      return ctx.Check().error();
    }
    log::Warn("provider stream chat failed, trying fallback",
              {{"error", error}, {"provider", info.name}});
    RecordFailedStart(attempt, request, error);
    last_error = error;
  }
  // No error is left only when the order was empty, that is, when no provider is registered.
  if (last_error) return last_error->Wrap("all providers failed, last error");
  return Errorf("no available provider for task type {}", Quote(request.task_type));
}

bool Router::IsConfigured() const {
  const std::shared_lock lock(mutex_);
  return !backends_.empty();
}

std::vector<ProviderInfo> Router::ListProviders() const {
  std::vector<ProviderInfo> infos;
  for (const Backend& backend : Backends()) infos.push_back(backend.provider->Info());
  return infos;
}

std::map<std::string, ProviderStats> Router::GetProviderStats() const {
  std::map<std::string, ProviderStats> stats;
  for (const auto& [provider, breaker] : Backends()) stats[provider->Name()] = breaker->Stats();
  return stats;
}

void Router::SetProjectDegrade(std::string_view project_id, bool on) {
  const std::lock_guard lock(mutex_);
  if (on) {
    degraded_.emplace(project_id);
  } else {
    degraded_.erase(std::string(project_id));
  }
  if (project_id.empty()) {
    log::Info("llm router: degrade mode toggled", {{"degrade_mode", on}});
  } else {
    log::Info("llm router: project degrade mode toggled",
              {{"project_id", project_id}, {"degrade_mode", on}});
  }
}

bool Router::IsProjectDegrade(std::string_view project_id) const {
  const std::shared_lock lock(mutex_);
  return degraded_.contains(project_id);
}

// A snapshot in name order. The shared pointers keep a provider and its breaker alive even if it
// is replaced meanwhile.
std::vector<Router::Backend> Router::Backends() const {
  const std::shared_lock lock(mutex_);
  std::vector<Backend> backends;
  for (const auto& [name, backend] : backends_) backends.push_back(backend);
  return backends;
}

std::optional<RouteRule> Router::RuleFor(std::string_view task_type) const {
  const std::shared_lock lock(mutex_);
  const auto found = rules_.find(task_type);
  return found == rules_.end() ? std::nullopt : std::optional(found->second);
}

// Must be called without `mutex_` held: Backends and the degrade lookups each lock it themselves.
std::vector<Router::Backend> Router::SelectProviders(const ChatRequest& request,
                                                     const std::optional<RouteRule>& rule) const {
  std::vector<Backend> order = Backends();
  for (const Backend& backend : order) {
    const ProviderInfo& info = backend.provider->Info();
    // Naming a provider or its model pins the call to it, with no failover and whatever the rule's
    // order says. If two providers serve the same model, the first by name wins. A name that
    // matches none is no error; the usual order applies.
    if (!request.model.empty() && IsOneOf(request.model, {info.model, info.name})) return {backend};
  }
  if (!rule) {
    ShuffleByWeight(order, [](const Backend& backend) {
      // At least 1, so a provider with weight zero or below is still drawn now and then and the
      // weights never sum to zero.
      return static_cast<double>(std::max<int64_t>(1, backend.provider->Info().weight));
    });
    return order;
  }
  // The sort key is the provider's position in the rule; one not listed gets the end position and
  // comes after all listed ones, in name order. For the rule {glm, deepseek}, the backends a,
  // deepseek, glm become glm, deepseek, a.
  std::ranges::stable_sort(order, {}, [&](const Backend& backend) {
    return std::ranges::find(rule->providers, backend.provider->Name());
  });
  if (IsDegrade() || IsProjectDegrade(request.project_id)) {
    // Being stable, this second sort leaves providers of equal cost in the rule's order.
    std::ranges::stable_sort(order, {}, [](const Backend& backend) {
      return backend.provider->Info().input_cost + backend.provider->Info().output_cost;
    });
  }
  return order;
}

// Asks providers whose breaker is open too, as it does not consult IsAvailable.
void Router::CheckHealth(const Context& ctx) const {
  for (const auto& [provider, breaker] : Backends()) {
    const Result<void> health = provider->HealthCheck(ctx.WithTimeout(kHealthCheckTimeout, clock_));
    // Once the router stops, a failed check says nothing about the provider, so its breaker is
    // left alone.
    if (ctx.Done()) return;
    if (health) {
      breaker->RecordSuccess();
      continue;
    }
    log::Warn("health check failed", {{"error", health.error()}, {"provider", provider->Name()}});
    breaker->RecordRefusal();
  }
}

}  // namespace loom::corvane::llm
