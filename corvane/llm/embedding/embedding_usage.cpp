/*
 * Adds each recorded call to running totals in one map and logs some of the calls. Tokens go
 * either to the measured or to the estimated total, so the two never overlap.
 */
#include "corvane/llm/embedding/embedding_usage.h"

#include "base/log/log.h"
#include "corvane/llm/paced_counter.h"
#include "corvane/llm/tokens.h"

namespace loom::corvane::llm {

void EmbeddingUsage::Record(std::string_view provider, std::span<const std::string> texts,
                            int64_t measured_tokens) {
  const bool measured = measured_tokens > 0;
  int64_t estimated_tokens = 0;
  // Estimated before the lock is taken, so that long texts do not hold up other threads.
  if (!measured) {
    for (const std::string& text : texts) estimated_tokens += EstimateTokens(text);
  }

  std::unique_lock lock(mutex_);
  // Copied out under the lock: the choice to log then rests on this call's own number, even if
  // others are recorded meanwhile.
  const int64_t calls = ++counts_["calls"];
  // A provider's key springs up at 0 on its first use.
  ++counts_[fmt::format("provider:{}:calls", provider)];
  counts_["texts"] += std::ssize(texts);
  if (measured) {
    counts_["measured_input_tokens"] += measured_tokens;
  } else {
    ++counts_["calls_without_usage"];
    counts_["estimated_input_tokens"] += estimated_tokens;
  }
  lock.unlock();

  if (!IsWorthLogging(calls)) return;
  log::Info(
      "embedding 用量观测：上游 usage 解出即记实测，缺失则按文本估算并单列估算桶；"
      "平台级杂活（platform_wide）不入账、不绑项目（embedding 单价口径待裁，EmbeddingConfig 无单价字段）",
      {{"provider", provider},
       {"calls", calls},
       {"texts", texts.size()},
       {"measured_input_tokens", measured_tokens},
       {"estimated_input_tokens", estimated_tokens},
       {"missing_reason", "platform_wide"}});
}

std::map<std::string, int64_t> EmbeddingUsage::Stats() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace loom::corvane::llm
