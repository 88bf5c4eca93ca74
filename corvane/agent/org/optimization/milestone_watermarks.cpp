/*
 * Decides under one lock whether a target has reached a milestone that it has not used yet, and
 * writes the marks of all targets to one row after a claim. Load has to run before the first
 * claim: a claim stores the whole map, and would replace marks that were not read yet.
 */
#include "corvane/agent/org/optimization/milestone_watermarks.h"

#include <algorithm>

#include "base/json/json.h"
#include "base/log/log.h"

namespace loom::corvane::agent {

void MilestoneWatermarks::Load(const Context& ctx) {
  const auto stored = row_.Find(ctx);
  log::WarnIfFailed(stored,
                    "里程碑水位读取失败 ⇒ 按空水位起步，重启后可能对已达里程碑的岗位重复优化",
                    {{"key", row_.key()}});
  if (!stored || !*stored) return;
  auto marks = json::Decode<Marks>((*stored)->value);
  if (!log::WarnIfFailed(marks, "unmarshal milestone watermarks failed, starting empty")) return;
  const std::lock_guard lock(mutex_);
  marks_ = std::move(*marks);
}

std::optional<int64_t> MilestoneWatermarks::Claim(const Context& ctx,
                                                  const OptimizationTarget& target,
                                                  std::span<const int64_t> milestones) {
  int64_t reached = 0;
  // The list needs no order. With milestones 10, 50 and 100 and 60 runs, reached is 50; a mark of
  // 10 then rises to 50, and a call at 70 runs gets nothing.
  for (const int64_t milestone : milestones) {
    if (milestone <= target.total_runs) reached = std::max(reached, milestone);
  }
  if (reached == 0) return std::nullopt;

  const std::lock_guard lock(mutex_);
  // A new target starts with a mark of 0, which any reached milestone exceeds.
  int64_t& mark = marks_[target.type + ":" + target.id];
  if (reached <= mark) return std::nullopt;
  mark = reached;
  // The mark has been taken in memory, so a cancelled caller must not stop it from being stored.
  Persist(ctx.Detached());
  return reached;
}

void MilestoneWatermarks::Persist(const Context& ctx) const {
  const auto stored = row_.Find(ctx);
  if (!log::WarnIfFailed(stored, "query milestone watermark row failed")) return;
  log::WarnIfFailed(row_.Store(ctx, *stored, json::Encode(marks_)),
                    "persist milestone watermark failed");
}

}  // namespace loom::corvane::agent
