/*
 * Turns the consumption of one direct model call into token counts and hands them to the billing
 * under a log reference. A call without a project is counted and dropped before its tokens are
 * looked at. After that the counts come from the provider's usage or from an estimate, never from
 * a mix of both, and a call with neither input nor output is counted and dropped too.
 */
#include "corvane/autoops/accounting/direct_call_billing.h"

#include <algorithm>

#include "base/log/log.h"
#include "corvane/autoops/accounting/log_ref.h"
#include "corvane/llm/tokens.h"

namespace loom::corvane::autoops {
namespace {

// A usage of all zeros counts as missing, so that such a call is estimated instead of dropped.
bool IsUsable(const std::optional<llm::Usage>& usage) {
  return usage && (usage->prompt_tokens > 0 || usage->completion_tokens > 0);
}

// The provider's prompt count includes the cached tokens; the row keeps them apart.
TokenCounts Measure(const llm::Usage& usage) {
  TokenCounts tokens{.output = usage.completion_tokens, .cache_read = usage.cache_read_tokens};
  if (usage.prompt_tokens > 0) {
    // The cap keeps the input from going negative: 100 prompt tokens with 120 cached become 100
    // cached and 0 input.
    tokens.cache_read = std::min(usage.prompt_tokens, usage.cache_read_tokens);
    tokens.input = usage.prompt_tokens - tokens.cache_read;
  }
  return tokens;
}

TokenCounts Estimate(const llm::Consumption& consumed) {
  // A prompt count that came with the call wins over the estimate from the text, even when it is
  // 0.
  return {.input = consumed.prompt_tokens.value_or(llm::EstimateTokens(consumed.prompt)),
          .output = llm::EstimateTokens(consumed.output)};
}

}  // namespace

void DirectCallBilling::RecordDirectCall(const Context& ctx, const llm::Payer& payer,
                                         std::string_view purpose,
                                         const llm::Consumption& consumed) {
  if (payer.project_id.empty()) {
    without_project_.Raise(
        purpose,
        "直调 LLM 消耗未入账：ctx/调用点未给出项目归因（llm_call_logs 侧同一调用应带 missing_reason）");
    return;
  }
  const bool estimated = !IsUsable(consumed.usage);
  const TokenCounts tokens = estimated ? Estimate(consumed) : Measure(*consumed.usage);
  if (tokens.input <= 0 && tokens.output <= 0) {
    without_tokens_.Raise(
        purpose,
        "直调 LLM 消耗被丢弃：usage 缺失且按文本估不出 token（既无真实值也无估算值，账面无行）");
    return;
  }
  // For the purpose "chat" this is "direct:chat", or "est:direct:chat" when estimated; IsEstimated
  // later tells the two apart by that prefix alone.
  const auto log_ref = fmt::format("{}direct:{}", estimated ? kEstimatedLogRefPrefix : "", purpose);
  log::WarnIfFailed(
      billing_.RecordUsage(ctx.Detached(), {payer, tokens, log_ref}),
      "direct LLM call billing failed",
      {{"project_id", payer.project_id}, {"purpose", purpose}, {"estimated", estimated}});
}

}  // namespace loom::corvane::autoops
