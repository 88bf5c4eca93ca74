#include "corvane/connector/market/polymarket.h"

#include "base/core/number.h"
#include "corvane/connector/market/read_tools.h"
#include "corvane/connector/market/shorten.h"

namespace loom::corvane::connector::market {

PolymarketConnector::PolymarketConnector(std::string id, PolymarketConfig config, Egress egress,
                                         std::shared_ptr<EgressPacer> pacer, Clock& clock)
    : id_(std::move(id)),
      config_(std::move(config)),
      fetcher_(id_, std::move(egress), std::move(pacer), config_.min_egress_gap, clock) {
  for (const ReadTool& tool : ReadTools()) tools_.push_back(tool.definition);
}

Result<ExecuteResult> PolymarketConnector::Execute(const Context& ctx,
                                                   const ExecuteRequest& request) {
  return Done(TRY_OR(RunTool(ctx, request), Failed(error.text())));
}

Result<ExecuteResult> PolymarketConnector::ExecuteApproved(const Context& /*ctx*/,
                                                           const ExecuteRequest& request) {
  return Failed(fmt::format(
      "该连接器为只读行情源（provider=polymarket），不存在写执行路径：工具 {} 无法被执行；真实下单属 W5 范畴且需逐单人工审批，不在此面",
      request.tool));
}

Result<void> PolymarketConnector::Health(const Context& ctx) {
  TRY(OverrideGuard());
  const std::string body = TRY(fetcher_.Get(ctx, Api::kClob, "/time"));
  auto seconds = json::Decode<int64_t>(body);
  if (!seconds) {
    const auto number = ParseFloat(Trim(body));
    if (!number) {
      return Errorf("polymarket /time 响应非预期数字（body={} err={}）：{}", Shorten(body, 120),
                    seconds.error(), fetcher_.egress_description());
    }
    seconds = TruncateToInt(*number);
  }
  if (*seconds > 0) return {};
  return Errorf("polymarket /time 返回异常时间戳 {}：{}", *seconds, fetcher_.egress_description());
}

Result<void> PolymarketConnector::OverrideGuard() const {
  if (IsBlank(config_.endpoint_base_override)) return {};
  return Errorf(
      "polymarket 连接器被配置了 endpoint_base_override（{}）：端点白名单是包级常量，该配置项仅用于检测异常改写，生产路径下连接器 fail-closed 全拒",
      Shorten(config_.endpoint_base_override, 80));
}

Result<Json> PolymarketConnector::RunTool(const Context& ctx, const ExecuteRequest& request) const {
  TRY(OverrideGuard());
  for (const ReadTool& tool : ReadTools()) {
    if (tool.definition.name != request.tool) continue;
    return tool.run({ctx, fetcher_, request.params, config_.max_items});
  }
  return Errorf("polymarket 未知工具: {}", request.tool);
}

Factory::Builder PolymarketBuilder(Clock& clock, http::AddressGuard guard, Transport transport) {
  return [&clock, guard = std::move(guard), transport = std::move(transport),
          pacer = std::make_shared<EgressPacer>(clock)](
             const std::string& id, const Json& settings) -> Result<InstancePtr> {
    auto config = PolymarketConfig::Read(settings);
    Egress egress = TRY(Egress::Open(config, guard));
    if (transport) egress.transport = transport;
    return std::make_shared<PolymarketConnector>(id, std::move(config), std::move(egress), pacer,
                                                 clock);
  };
}

}  // namespace loom::corvane::connector::market
