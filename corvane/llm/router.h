#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/db/database.h"
#include "base/task/task_group.h"
#include "corvane/config/config.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/attribution_tracker.h"
#include "corvane/llm/chat.h"
#include "corvane/llm/chunk_stream.h"
#include "corvane/llm/circuit_breaker.h"
#include "corvane/llm/provider.h"
#include "corvane/llm/route_rule.h"

namespace loom::corvane::llm {

// The only road to a chat model. It orders the providers for each call, fails over until one starts
// it, and writes a row of `llm_call_logs` for every attempt. It does not bill: see Gateway.
// Thread-safe; it must outlive its streams.
class Router {
 public:
  // Without a database no rows are written.
  Router(const config::LLMRouterConfig& config, std::optional<db::Database> db, Clock& clock);

  // Replaces a provider of the same name, and its statistics.
  void RegisterProvider(std::shared_ptr<const Provider> provider);
  void SetRouteRule(std::string_view task_type, RouteRule rule);

  // Begins the health checks.
  void Start();
  // Ends them, and refuses calls from now on.
  void Stop();

  // Fails when no provider starts the call. A later failure is the stream's last chunk, and leads
  // to no other provider. The call ends with `ctx`.
  Result<ChunkStream> StreamChat(const Context& ctx, ChatRequest request) {
    return StreamChatBorrowing(ctx, request);
  }
  // As StreamChat, for a caller that keeps its request: the call reads it until it has started,
  // and leaves its messages as they were, so that a long text need not be held twice. Its project,
  // model and reasoning may be those of the provider that took the call.
  Result<ChunkStream> StreamChatBorrowing(const Context& ctx, ChatRequest& request);

  bool IsConfigured() const;
  // By name.
  std::vector<ProviderInfo> ListProviders() const;
  std::map<std::string, ProviderStats> GetProviderStats() const;
  std::map<std::string, int64_t> AttributionStats() const { return attribution_.Counts(); }

  // In degrade mode, calls that have a route rule try the cheapest provider first. The empty
  // project id stands for the router-wide switch, which applies to every call.
  void SetProjectDegrade(std::string_view project_id, bool on);
  bool IsProjectDegrade(std::string_view project_id) const;
  void SetDegrade(bool on) { SetProjectDegrade("", on); }
  bool IsDegrade() const { return IsProjectDegrade(""); }

 private:
  struct Backend {
    std::shared_ptr<const Provider> provider;
    std::shared_ptr<CircuitBreaker> breaker;
  };

  std::vector<Backend> Backends() const;
  std::optional<RouteRule> RuleFor(std::string_view task_type) const;
  std::vector<Backend> SelectProviders(const ChatRequest& request,
                                       const std::optional<RouteRule>& rule) const;
  void CheckHealth(const Context& ctx) const;

  const config::LLMRouterConfig config_;
  const std::optional<db::Database> db_;
  Clock& clock_;
  AttributionTracker attribution_;

  mutable std::shared_mutex mutex_;
  std::map<std::string, Backend> backends_;
  RouteRules rules_ = DefaultRouteRules();
  std::set<std::string, std::less<>> degraded_;

  TaskGroup tasks_{"llm-health"};
};

}  // namespace loom::corvane::llm
