#include "corvane/tools/marketdata/emit_budget.h"

#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::tools {
namespace {

// Nobody says when a round is over, so beyond this many all are forgotten at once.
constexpr size_t kMaxRounds = 512;

}  // namespace

Result<int64_t> EmitBudget::Reserve(const std::string& round_key, int64_t count) {
  const std::scoped_lock lock(mutex_);
  if (used_.size() > kMaxRounds) used_.clear();
  int64_t& used = used_[round_key];
  if (used + count <= kRoundLimit) return std::exchange(used, used + count);
  return Errorf(
      "本轮事件额度已用满（上限 {}，已用 {}，本轮申请 {}，轮次标识={}）⇒ 请合并同类事实或等下一轮，不要靠拆多次调用绕过",
      kRoundLimit, used, count, round_key);
}

std::string EmitRoundKey(const Context& ctx, Time now) {
  if (const uint64_t round = llm::RoundIDFromCtx(ctx)) return fmt::format("round:round:{}", round);
  const llm::RunScope scope = llm::RunScopeFrom(ctx);
  if (!scope.task_id.empty()) return fmt::format("task:{}:{}", scope.project_id, scope.task_id);
  return fmt::format("min:{}:{}", scope.project_id, now.Format("%Y%m%d%H%M"));
}

}  // namespace loom::corvane::tools
