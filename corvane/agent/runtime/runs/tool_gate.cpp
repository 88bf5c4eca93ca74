/*
 * Decides whether a tool call of the model is carried out, and turns what happens into text for
 * the model. Answer classifies the tool by its name. A read goes straight to the Toolset; a write
 * or financial call must first pass Refusal, is then compared with open arbitration cases, which
 * only logs, and is scored after it has run. A refused call is neither executed nor scored. The
 * gate holds only references to the run's services, options and id.
 */
#include "corvane/agent/runtime/runs/tool_gate.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/org/arbitration/arbitrator.h"
#include "corvane/agent/org/trust/trust_manager.h"
#include "corvane/agent/runtime/truncate.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::agent {
namespace {

// Whole names, needed because none of them begins with a prefix from `kReadPrefixes`: "file_read"
// does not start with "read_".
constexpr std::array kReadTools = {"file_read",
                                   "file_list",
                                   "autoops_list_tasks",
                                   "autoops_get_report",
                                   "autoops_list_human_tasks",
                                   "autoops_list_objectives",
                                   "autoops_analyze"};
// Compared with the start of the name only and case-sensitively, so "transfer_funds" matches but
// "bank_transfer_funds" does not and counts as a write.
constexpr std::array kFinancialPrefixes = {"pay_",      "send_money", "transfer_",
                                           "charge_",   "bill_",      "financial_",
                                           "purchase_", "refund_",    "donate_"};
constexpr std::array kReadPrefixes = {"search_",   "list_", "get_",    "query_",
                                      "read_",     "find_", "lookup_", "check_",
                                      "validate_", "view_", "fetch_",  "browse_"};

constexpr int64_t kRecentCases = 10;
constexpr size_t kLoggedTopicBytes = 100;

// A case in any other status counts as settled and causes no warning.
bool IsOpen(const model::ArbitrationCase& dispute) {
  using Status = model::CaseStatus;
  return IsOneOf(dispute.status, {Status::kCollecting, Status::kReviewing, Status::kResolving});
}

}  // namespace

// "refund_order" is financial, "get_report" and "file_list" are reads, and "file_write" is a write
// because nothing matches it. A new reading tool whose name fits neither read table is therefore
// guarded until it is added to one.
std::string_view ClassifyToolAction(std::string_view tool) {
  const auto is_prefix = [&](std::string_view prefix) { return tool.starts_with(prefix); };
  if (std::ranges::any_of(kFinancialPrefixes, is_prefix)) return model::ActionType::kFinancial;
  const bool reads = IsOneOf(tool, kReadTools) || std::ranges::any_of(kReadPrefixes, is_prefix);
  return reads ? model::ActionType::kRead : model::ActionType::kWrite;
}

// Refusals and failures come back as ordinary text, so the model can read the reason and go on
// with the conversation.
std::string ToolGate::Answer(const Context& ctx, const Toolset& tools,
                             const llm::FunctionCall& call) const {
  log::Info("executing tool call", {{"tool", call.name}, {"run_id", options_.task_id}});
  const std::string_view action = ClassifyToolAction(call.name);
  const bool guarded = action != model::ActionType::kRead;
  if (guarded) {
    if (auto refusal = Refusal(ctx, call.name, action)) return *refusal;
    WarnOfOpenArbitration(ctx, call.name);
  }

  // Only the tool itself runs under this scope, which names the project, agent and task it works
  // for. The trust and arbitration calls use the plain context.
  const llm::RunScope scope{options_.ProjectText(), options_.agent_id, options_.task_id};
  const auto result = tools.Execute(ctx.With(scope), call);
  log::WarnIfFailed(result, "tool execution failed", {{"tool", call.name}});
  // Reads neither earn nor cost trust. A name that was not offered does count: an invented
  // "deploy_now" is classified as a write, and if trust lets it through, the Toolset's "not
  // registered" error is scored as a failure.
  if (guarded) Score(ctx, call.name, result);
  return result ? *result : fmt::format("tool execution error: {}", result.error());
}

// Empty means that the call may go on; otherwise the text is the answer to the model. The project
// is checked first, because without one ProjectText is empty and there would be no project to ask
// about trust in.
std::optional<std::string> ToolGate::Refusal(const Context& ctx, const std::string& tool,
                                             std::string_view action) const {
  if (options_.project_id == 0) {
    log::Error("运行缺少项目归属（project_id=0），写类工具被拒绝执行",
               {{"agent_id", options_.agent_id},
                {"run_id", run_id_},
                {"tool", tool},
                {"trigger_mode", options_.trigger_mode}});
    return "[权限拒绝] 当前运行缺少项目归属（project_id 未解析），写类/资金类工具禁止执行；"
           "请检查触发入口（cron/event/web）是否补齐归属";
  }
  const auto trust =
      services_.trust.CanExecute(ctx, options_.agent_id, options_.ProjectText(), action);
  if (trust.allowed) return std::nullopt;
  log::Warn("trust check blocked tool execution", {{"agent_id", options_.agent_id},
                                                   {"tool", tool},
                                                   {"action_type", action},
                                                   {"trust_action", trust.decision},
                                                   {"reason", trust.reason}});
  return fmt::format("[信任检查阻止] 操作被拦截，需要 {}: {}", trust.decision, trust.reason);
}

// Purely advisory: it returns nothing, so neither an open case nor a failed query holds up the
// call. The first open case in the list is the one reported.
void ToolGate::WarnOfOpenArbitration(const Context& ctx, const std::string& tool) const {
  const std::string& agent = options_.agent_id;
  const auto cases = services_.arbitrator.ListCases(ctx, options_.ProjectText(), kRecentCases);
  if (!cases) {
    log::Debug("仲裁冲突检测查询失败，跳过", {{"error", cases.error()}, {"agent_id", agent}});
  } else if (const auto open = std::ranges::find_if(*cases, IsOpen); open != cases->end()) {
    log::Warn("检测到未决仲裁案件，当前写操作可能冲突",
              {{"case_id", open->id},
               {"agent_id", agent},
               {"tool", tool},
               {"topic", Truncate(open->topic, kLoggedTopicBytes)}});
  } else {
    log::Debug("仲裁检查通过，无冲突",
               {{"agent_id", agent}, {"tool", tool}, {"project_id", options_.project_id}});
  }
}

// A score that cannot be stored leaves the tool's answer unchanged. A lost failure is logged as an
// error but a lost success only as a warning, since a missing failure leaves the agent trusted
// more than its record warrants.
void ToolGate::Score(const Context& ctx, const std::string& tool,
                     const Result<std::string>& result) const {
  const std::string& agent = options_.agent_id;
  const std::string project = options_.ProjectText();
  const log::Fields fields = {{"agent_id", agent}, {"project_id", project}, {"tool", tool}};
  if (result) {
    log::WarnIfFailed(
        services_.trust.RecordSuccess(ctx, agent, project),
        "信任计分（成功一票）未落库 ⇒ 该 Agent 信任等级只降不升，工具成功未被信任面记账", fields);
  } else {
    log::ErrorIfFailed(
        services_.trust.RecordFailure(ctx, agent, project, result.error().text()),
        "信任计分（失败一票）未落库 ⇒ 连续失败熔断判定少一票，本轮工具失败未被信任面记账", fields);
  }
}

}  // namespace loom::corvane::agent
