#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corvane/connector/factory.h"
#include "corvane/connector/market/config.h"
#include "corvane/connector/market/fetcher.h"

namespace loom::corvane::connector::market {

// A read-only source of prediction-market data. Immutable and thread-safe.
class PolymarketConnector final : public ConnectorInstance {
 public:
  PolymarketConnector(std::string id, PolymarketConfig config, Egress egress,
                      std::shared_ptr<EgressPacer> pacer, Clock& clock);

  // Whatever goes wrong is a failed result, never an error.
  Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request) override;
  // Always refuses.
  Result<ExecuteResult> ExecuteApproved(const Context& ctx, const ExecuteRequest& request) override;
  Result<void> Health(const Context& ctx) override;
  std::string ID() const override { return id_; }
  const std::vector<ToolDefinition>& Tools() const override { return tools_; }

  const PolymarketConfig& config() const { return config_; }

 private:
  Result<void> OverrideGuard() const;
  Result<Json> RunTool(const Context& ctx, const ExecuteRequest& request) const;

  const std::string id_;
  const PolymarketConfig config_;
  const Fetcher fetcher_;
  std::vector<ToolDefinition> tools_;
};

// The connectors of one builder share their pace. Only a bad "proxy_url" keeps one from being
// built; the proxy that it names is reached only where `guard` admits. A `transport` replaces the
// network.
Factory::Builder PolymarketBuilder(Clock& clock, http::AddressGuard guard,
                                   Transport transport = {});

}  // namespace loom::corvane::connector::market
