/*
 * Sends a chat request through the router, gathers the streamed answer and books what it consumed.
 * Ask builds on Call, and Call ends in Record, which either hands the consumption to the recorder
 * or raises one of two counters. The cross-project check stands apart from that path: it compares
 * two project names and touches no bill.
 */
#include "corvane/llm/gateway.h"

#include "base/core/number.h"
#include "base/log/log.h"
#include "corvane/llm/router.h"
#include "corvane/llm/tokens.h"

namespace loom::corvane::llm {
namespace {

// "007" and "7" are the same project.
bool IsSameProject(std::string_view a, std::string_view b) {
  // Two names that are not numbers both parse to nothing and would compare equal, so `number` is
  // tested before the comparison.
  const auto number = ParseUint(a);
  return a == b || (number && number == ParseUint(b));
}

}  // namespace

bool Gateway::IsConfigured() const { return router_.IsConfigured(); }

Result<Answer> Gateway::Call(const Context& ctx, const Bill& bill, ChatRequest request,
                             const ChunkSink& on_chunk) {
  // Without a prompt of its own the bill is estimated from the messages, not from a copy of them.
  std::optional<int64_t> prompt_tokens = bill.prompt_tokens;
  if (!bill.prompt && !prompt_tokens) prompt_tokens = EstimateTokens(request.messages);
  // The request is moved away here, so the estimate above has to come first. A call that does not
  // start returns from this line and skips Record.
  Answer answer = CollectStream(TRY(router_.StreamChat(ctx, std::move(request))), on_chunk);
  Record(ctx, bill,
         {.usage = answer.usage,
          .prompt = bill.prompt ? std::string_view(*bill.prompt) : std::string_view(),
          .output = answer.content,
          .prompt_tokens = prompt_tokens});
  return answer;
}

Result<std::string> Gateway::Ask(const Context& ctx, const Bill& bill, ChatRequest request) {
  Answer answer = TRY(Call(ctx, bill, std::move(request)));
  // By now the call is billed, whatever its outcome.
  TRY(answer.outcome);
  return std::move(answer.content);
}

void Gateway::Record(const Context& ctx, const Bill& bill, const Consumption& consumed) {
  const Payer payer = bill.payer.value_or(
      Payer{.project_id = bill.agent_call ? CtxProjectID(ctx) : ProjectIDFromCtx(ctx)});
  // A payer given in the bill goes to the recorder even when its project is empty; a payer taken
  // from the context needs a project.
  if (bill.payer || !payer.project_id.empty()) {
    recorder_.RecordDirectCall(ctx, payer, bill.purpose, consumed);
  } else if (bill.agent_call) {
    CountUnattributedAgentCall(bill.purpose);
  } else {
    ++unattributed_;
  }
}

void Gateway::ObserveCrossProjectAttribution(const Context& ctx, std::string_view purpose,
                                             std::string_view target_project_id) {
  const std::string target = NamedProject(target_project_id);
  const std::string billed = NamedProject(ProjectIDFromCtx(ctx));
  if (target.empty() || billed.empty() || IsSameProject(target, billed)) return;
  cross_project_.Raise(
      purpose,
      "跨项目入账观测：ctx 归因项目与操作对象参数项目不一致（钱记 ctx 项目、活干参数项目）；"
      "本批为只观测，⛔ 拦截/改写入账，收紧与否待裁决");
}

UnbilledCalls Gateway::Counters() const {
  return {.unattributed = unattributed_,
          .unattributed_agent = unattributed_agent_,
          .cross_project = cross_project_.count()};
}

void Gateway::CountUnattributedAgentCall(const std::string& purpose) {
  ++unattributed_agent_;
  // The lock guards the set; the counter is atomic and rises on repeats too.
  const std::lock_guard lock(warned_mutex_);
  if (!warned_purposes_.insert(purpose).second) return;
  log::Warn(
      "agent 直调 LLM 消耗未入账：ctx 无项目归因（llm_call_logs 同一调用应带 missing_reason）；"
      "同 purpose 仅首次告警",
      {{"purpose", purpose}});
}

}  // namespace loom::corvane::llm
