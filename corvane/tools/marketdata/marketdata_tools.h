#pragma once

#include <string>
#include <utility>

#include "base/db/database.h"
#include "corvane/connector/registry.h"
#include "corvane/event/event_publisher.h"
#include "corvane/llm/tool_registry.h"
#include "corvane/tools/marketdata/emit_budget.h"

namespace loom::corvane::tools {

// Brings outside market facts into a project's event queue. It reads outside and writes only
// events. Thread-safe.
class MarketDataService {
 public:
  MarketDataService(db::Database db, connector::Registry& registry, event::EventPublisher& bus)
      : db_(std::move(db)), registry_(registry), bus_(bus) {}

  // Runs one round of the poller, if it is due, and publishes what it found.
  Result<Json> Poll(const Context& ctx, const std::string& project_id, const Json& arguments);
  // Publishes what a model found by itself. A bad element does not stop the others.
  Result<Json> Emit(const Context& ctx, const std::string& project_id, const Json& arguments);

 private:
  const db::Database db_;
  connector::Registry& registry_;
  event::EventPublisher& bus_;
  EmitBudget budget_;
};

// `marketdata_poll` and `marketdata_emit_events`. The service must outlive their calls.
void RegisterMarketdataTools(llm::ToolRegistry& tools, MarketDataService& service);

}  // namespace loom::corvane::tools
