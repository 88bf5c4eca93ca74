/*
 * Reads counter prices and settlement facts through the connector registry and ties each read to
 * its audit row. A read goes out with a trace key as its task id; once the registry reports it
 * done, the same key finds the row that the call left in the audit log. A price is refused without
 * that row, while resolutions are returned regardless.
 */
#include "corvane/tools/paper/market_feed.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/connector/market/read_tools.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::tools {
namespace {

namespace market = connector::market;

constexpr size_t kTracedConditionChars = 40;

// The prefix takes 6 of the 64 bytes, which leaves 58 for the trace. Longer traces are cut, so two
// that agree in their first 58 bytes share a key.
std::string TraceKey(std::string_view trace) {
  return CutBytes(fmt::format("{}{}", kPaperTracePrefix, trace), kMaxTraceKeyBytes);
}

// Execute can return without an error and still not have done the read, so the status needs this
// second check before the output is used.
Result<void> RequireDone(const connector::ExecuteResult& result, std::string_view what) {
  if (result.done()) return {};
  return Errorf("取{}未成功（status={}）：{}", what, result.status,
                IsBlank(result.error) ? "（连接器未回原因）" : result.error);
}

}  // namespace

// The connector id is copied into the feed, so all reads of one feed go to the same connector.
std::optional<MarketFeed> MarketFeed::Find(const PaperCall& call, connector::Registry& registry) {
  const auto live = registry.GetActiveByProvider(kProvider);
  if (!live) return std::nullopt;
  return MarketFeed(call, registry, live->row->connector_id);
}

Result<MarketFeed::Price> MarketFeed::FetchCounterPrice(const std::string& token_id,
                                                        std::string_view side,
                                                        std::string_view trace) const {
  const std::string key = TraceKey(trace);
  const auto result = TRY(Read(market::kGetPrice, key, {{"token_id", token_id}, {"side", side}}),
                          "取对手价失败（get_price token_id={} side={}）", token_id, side);
  TRY(RequireDone(result, "对手价"));
  const auto price = result.output["price"].LenientDouble();
  if (!price)
    return Errorf("连接器 get_price 回包里没有可用的 price 字段（output={}）", result.output);
  // Looked up last, since the row exists only after the read. A failure here discards the price,
  // because an order must be traceable to its audit row.
  const uint64_t audit_id = TRY(FetchAuditID(market::kGetPrice, key));
  return Price{*price, audit_id};
}

Result<MarketFeed::Resolutions> MarketFeed::FetchResolutions(
    const std::vector<std::string>& condition_ids) const {
  const std::string ids = Join(condition_ids, ",");
  // Only the first 40 characters of the joined ids go into the key. Batches that begin alike can
  // therefore share one, and the audit lookup then takes the newest row.
  const std::string key = TraceKey("res:" + CutChars(ids, kTracedConditionChars));
  const auto result = TRY(Read(market::kGetResolutionState, key, {{"condition_ids", ids}}),
                          "取结算事实失败（get_resolution_state）");
  TRY(RequireDone(result, "结算事实"));
  // Nothing hangs on this id, so a settlement goes on without it.
  Resolutions found{.audit_id = FetchAuditID(market::kGetResolutionState, key).value_or(0)};
  TRY(json::DecodeInto(result.output["resolutions"], found.rows));
  return found;
}

Result<connector::ExecuteResult> MarketFeed::Read(const std::string& tool,
                                                  const std::string& trace_key, Json params) const {
  const std::string agent = llm::RunScopeFrom(call_.ctx).agent_id;
  // The trace key travels as the task id, which is the column that FetchAuditID searches. The call
  // counts as an agent's only when the run scope names one.
  return registry_.Execute(call_.ctx, {.connector_id = connector_id_,
                                       .tool = tool,
                                       .agent_id = agent,
                                       .task_id = trace_key,
                                       .params = std::move(params),
                                       .via_agent_call = !agent.empty()});
}

// The registry names the audit row only of a call that it holds back.
Result<uint64_t> MarketFeed::FetchAuditID(std::string_view tool,
                                          const std::string& trace_key) const {
  // Must match what Read sent: same connector, tool and key. With several matches the highest id
  // wins, which is the latest call.
  const auto rows = call_.db.From<model::ConnectorAuditLog>(call_.ctx).Where(
      "connector_id = ? AND action = ? AND task_id = ?", connector_id_, tool, trace_key);
  return TRY_OR(
      rows.Select("id").Order("id DESC").ScanOne<uint64_t>(),
      Errorf(
          "取不到本次 {} 调用的审计单（task_id={}）: {} ⇒ 审批可追溯链建不起来，拒单（审计单只能由 connector.Registry.Execute 建，工具面不自建）",
          tool, trace_key, error));
}

}  // namespace loom::corvane::tools
