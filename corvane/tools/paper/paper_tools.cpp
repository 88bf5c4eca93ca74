/*
 * Describes the paper tools to the model and routes its calls to their handlers.
 * RegisterPaperTools wraps each PaperTool in a function that goes through Run, which parses the
 * arguments, settles the project, calls the handler and encodes its result. The handlers thus
 * share one rule for project scope and one form of reply. State lives in the PaperService, which
 * the registered functions hold by reference.
 */
#include "corvane/tools/paper/paper_tools.h"

#include <functional>
#include <limits>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/connector/market/identifiers.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/tools/arguments/arguments.h"
#include "corvane/tools/paper/reports.h"
#include "corvane/tools/paper/settlement.h"

namespace loom::corvane::tools {
namespace {

using llm::Param, llm::Schema;

struct PaperTool {
  std::string name;
  std::string description;
  Json schema;
  // Gets a call whose project is already checked, so that no handler has to repeat the scope test.
  std::function<Result<Json>(const PaperCall&)> run;
};

// Any failure on the way returns early as an error; the registered function then puts the tool's
// name before it.
Result<std::string> Run(const PaperTool& tool, const Context& ctx, const db::Database& db,
                        std::string_view text) {
  const Json arguments = TRY(ParseAutoOpsArgs(text), "参数解析失败");
  const std::string project_text = TRY(ScopedProjectID(ctx, arguments));
  // Text that is no number becomes 0 and so shares the refusal of a real 0. The upper bound turns
  // away 4294967296 and above, although the variable could hold them.
  const uint64_t project = ParseUint(project_text).value_or(0);
  if (project == 0 || project > std::numeric_limits<uint32_t>::max()) {
    return Errorf(
        "运行项目归属 {} 不是有效数字项目号 ⇒ 模拟盘必须挂在具体项目上（禁止全局共享仓位池）",
        Quote(project_text));
  }
  // The call refers to the context, the database and the local arguments, so it is valid only
  // until the handler returns. A handler must not keep it for later work.
  Json result = TRY(tool.run({ctx, db, arguments, project, project_text}));
  // Sorting the keys makes the text independent of the order in which a handler set them.
  return result.Set("project_id", project_text).Sorted().Encode();
}

Param ProjectParam() { return Param::String("project_id", "可留空（回落当前运行项目）"); }

// The lifetime bounds in the schema come from the constants that OrderIntent::Read applies. The
// evidence limit is written out in the text and has to be changed together with kMaxEvidenceUrls.
PaperTool OpenOrderTool(OrderDesk& desk) {
  return {
      "paper_open_order",
      "在**模拟盘**（虚拟资金池，不花真钱、不进项目真实账本）开一张待批预测市场仓单。必填 condition_id / token_id / side(buy|sell) / notional_usd。成交价由服务端经连接器只读工具 get_price 取对手价（买入取 SELL 价、卖出取 BUY 价），调用方自带的 price / order_uid / audit_id / review_node_id / created_by / status 一律被拒。返回值恒为 status=pending_review（或被风控闸拒并回 rule_reject 原因）：本工具**不成交**，成交要求人工待办节点先 done 且节点的反向键指回本 order_uid。",
      Schema({
          Param::String("project_id", "可留空（回落当前运行项目）；与本运行项目不一致直接拒"),
          Param::String("condition_id", "市场唯一条件 ID（0x…），必填").Required(),
          Param::String("token_id", "CLOB token id（十进制串），必填").Required(),
          Param::String("side", "buy=建仓 / sell=减仓，必填")
              .OneOf({paper::Side::kBuy, paper::Side::kSell})
              .Required(),
          Param::Number("notional_usd", "名义金额（美元等值，虚拟），必须 > 0").Required(),
          Param::String("category", "类目（sports/politics/crypto…），审批卡展示用"),
          Param::String("outcome", "买入的结果名（Yes/No/队名…）"),
          Param::Number("confidence", "自报置信度 0~1，仅展示，不作放行依据"),
          Param::Array("evidence_urls", "证据链（http/https），≤5 条"),
          Param::Integer(
              "expires_in_minutes",
              fmt::format("审批失效分钟数，{}~{}，默认 {}", OrderIntent::kMinLifetimeMinutes,
                          OrderIntent::kMaxLifetimeMinutes, OrderIntent::kDefaultLifetimeMinutes)),
      }),
      [&desk](const PaperCall& call) { return desk.Open(call); }};
}

PaperTool ListPositionsTool() {
  return {
      "paper_list_positions",
      "列出本项目模拟盘持仓（只读，严格项目作用域）。默认只回 open，可选 closed/all。每行含份数、加权成本、标记价、未实现盈亏与市值；标记价只能由 paper_resolve_settlement 刷新。同时回项目级虚拟资金池（现金/净值/日内单数/熔断态）。",
      Schema({
          ProjectParam(),
          Param::String("status", "默认 open").OneOf({"open", "closed", "all"}),
          Param::Integer("limit", fmt::format("返回条数，默认 {}，上限 {}", kDefaultPaperPositions,
                                              kMaxPaperRows)),
      }),
      ListPaperPositions};
}

PaperTool PnlReportTool() {
  return {
      "paper_pnl_report",
      "本项目模拟盘盈亏报告（只读）：现金/净值/初始额度、已实现与未实现盈亏、回撤、待批与已成交单数、成交笔数、熔断态。全部数字由服务端从 paper_* 表聚合，绝不由模型计算（R9）。要刷新标记价与结算结转，先调 paper_resolve_settlement。",
      Schema({
          ProjectParam(),
          Param::Integer("recent_fills", fmt::format("附带最近多少笔成交（0~{}，默认 {}）",
                                                     kMaxPaperRows, kDefaultPaperFills)),
      }),
      PaperPnlReport};
}

// The call budget and the number of ids are formatted from the constants that the settlement
// enforces, so the model is told the limits in force.
PaperTool SettlementTool(connector::Registry& registry) {
  return {
      "paper_resolve_settlement",
      fmt::format(
          "取结算事实并估值结转（模拟盘 pnl 与人工复算对表的唯一写入口）。结算真值只认连接器 get_resolution_state（Data API v2 /v2/resolutions）的 payouts：没有 payouts、payouts 不是 token_id→赔付 的对象形态、缺 transaction_hash ⇒ **一律不结转**，只在回包 dispositions 里给出原因码（宁可不动，也不猜，R5/R9）。未结算持仓可按需刷新标记价（每枚 token 一次 get_price，上限 {} 次）。本工具不建订单、不建审批节点、不写真实账本。",
          kMarkCallBudget),
      Schema({
          ProjectParam(),
          Param::Array(
              "condition_ids",
              fmt::format("要核结算的 condition_id 清单；留空则取本项目 open 持仓的（单次上限 {}）",
                          connector::market::kMaxResolutionIds)),
          Param::Boolean("refresh_marks", "是否为未结算持仓刷新标记价（默认 true）"),
      }),
      [&registry](const PaperCall& call) { return ResolvePaperSettlement(call, registry); }};
}

}  // namespace

void RegisterPaperTools(llm::ToolRegistry& tools, PaperService& service) {
  const auto all = {OpenOrderTool(service.desk), ListPositionsTool(), PnlReportTool(),
                    SettlementTool(service.registry)};
  // The list ends with this function, so each registered function captures its own copy of the
  // tool. Capturing the loop variable by reference would leave it dangling.
  for (const PaperTool& tool : all) {
    tools.Register(
        tool.name, tool.description, tool.schema,
        [tool, &service](const Context& ctx, std::string_view text) -> Result<std::string> {
          return TRY(Run(tool, ctx, service.db, text), "{}", tool.name);
        });
  }
  log::Info("paper: 模拟盘工具已注册（FIX-020 A-2）", {{"tools", all.size()}});
}

}  // namespace loom::corvane::tools
