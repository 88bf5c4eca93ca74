/*
 * Builds the table that ties each market tool's name, description and parameter schema to the
 * function that runs it. ReadTools hands out one shared table, made on the first call. A caller
 * finds an entry by its definition and calls its run pointer with a ToolCall. The schema describes
 * the parameters, while handlers such as GetPrice check them again for themselves.
 */
#include "corvane/connector/market/read_tools.h"

#include "corvane/llm/tool_schema.h"

namespace loom::corvane::connector::market {
namespace {

using llm::Param;

// Gives each tool the same "marketdata" group and the read direction. The cost check in the
// permission chain asks for review of writes alone, so the direction matters there.
ToolDefinition Define(std::string name, std::string description,
                      std::initializer_list<Param> params) {
  return {std::move(name), std::move(description), "marketdata", model::ToolDirection::kRead,
          llm::Schema(params)};
}

std::vector<ReadTool> DefineTools() {
  // Limits quoted in these descriptions are plain text: changing a constant such as
  // kDefaultFidelityMinutes does not change the 60 written below.
  const auto limit = Param::Integer("limit", "返回条数（默认 20，上限 200）");
  const auto cursor = Param::String("cursor", "上一页的 next_cursor，可空");
  const auto token = Param::String("token_id", "CLOB token id").Required();
  // The allowed sides and intervals come from the same constants that the handlers test against,
  // so an interval added to kHistoryIntervals reaches both the schema and the check.
  return {
      {Define(
           kListEvents,
           "列出 Polymarket 进行中的事件（含旗下市场与当前概率）。游标分页：用上一轮返回的 next_cursor 作为 cursor 续拉。只读。",
           {Param::Boolean("closed", "false=只看未结算（默认）；true=只看已结算"), limit, cursor,
            Param::String("tag_id", "按 gamma tag 过滤（数字 ID，可空）")}),
       ListEvents},
      {Define("get_event", "按 event_id 或 slug 取单个事件详情（含旗下市场）。只读。",
              {Param::String("event_id", "Gamma 事件数字 ID"),
               Param::String("slug", "Gamma 事件 slug（小写字母数字连字符）")}),
       GetEvent},
      {Define("list_markets", "列出 Polymarket 市场（游标分页）。只读。",
              {Param::Boolean("closed", "false=只看未结算（默认）"), limit, cursor}),
       ListMarkets},
      {Define(
           "get_market",
           "按 market_id 或 slug 取单个市场（问题 / condition_id / 结果与概率 / token_id 列表）。只读。",
           {Param::String("market_id", "Gamma 市场数字 ID"),
            Param::String("slug", "Gamma 市场 slug")}),
       GetMarket},
      {Define("get_order_book",
              "取 CLOB 订单簿（买卖最优价与深度）。token_id 来自 get_market 的 token_ids。只读。",
              {Param::String("token_id", "CLOB token id（十进制大整数）").Required()}),
       GetOrderBook},
      {Define(
           kGetPrice,
           "取 CLOB 单边最优价：side=BUY 为最优买价、side=SELL 为最优卖价。模拟盘吃单口径：买入取 SELL 价、卖出取 BUY 价。只读。",
           {token, Param::String("side", "BUY / SELL")
                       .OneOf({BookSide::kBid, BookSide::kAsk})
                       .Required()}),
       GetPrice},
      {Define(
           "get_prices_history",
           "取 CLOB 历史价格序列（复盘/回测用）。interval 如 1h/1d/1w/all，fidelity 为分钟粒度。只读。",
           {token,
            Param::String("interval", "时间窗")
                .OneOf({kHistoryIntervals.begin(), kHistoryIntervals.end()}),
            Param::Integer("fidelity", "采样粒度（分钟，默认 60）")}),
       GetPricesHistory},
      {Define(
           kGetResolutionState,
           "取结算事实（Data API v2 /v2/resolutions）：status / payouts / price / transaction_hash / log_index。这是 pnl 复算的**唯一**真值来源，禁止用 gamma 的 outcomePrices 猜结算。注意 payouts 在外部是可选字段（实测有 status=resolved 但不给 payouts 的行）⇒ payouts_present=false 时不得结转 pnl，须按 transaction_hash 人工核。condition_ids 单次 ≤20。只读。",
           {Param::String("condition_ids", "逗号分隔的 0x condition_id（≤20 个）"),
            Param::String("event_ids",
                          "逗号分隔的 gamma 事件数字 ID（≤20 个，与 condition_ids 二选一）")}),
       GetResolutionState},
  };
}

}  // namespace

const std::vector<ReadTool>& ReadTools() {
  // A local static is built once, even when several threads make the first call together, and the
  // returned reference stays valid after the call.
  static const std::vector<ReadTool> kTools = DefineTools();
  return kTools;
}

}  // namespace loom::corvane::connector::market
