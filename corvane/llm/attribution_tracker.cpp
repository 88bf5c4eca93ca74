/*
 * Settles which project a model call belongs to and keeps a running count per outcome. The sources
 * are tried in a fixed order and the first that names a project wins; without one, the result
 * carries the declared reason or "undeclared". Counting happens under the mutex, logging after it
 * is released.
 */
#include "corvane/llm/attribution_tracker.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/llm/paced_counter.h"

namespace loom::corvane::llm {
namespace {

constexpr std::string_view kUndeclared = "undeclared";

Attribution Resolve(const Context& ctx, const ChatRequest& request) {
  const Attribution carried = AttributionFrom(ctx);
  const auto owned_by = [&](std::string project_id, std::string source) {
    return Attribution{
        .project_id = std::move(project_id),
        .company_id = FirstNonEmpty({Trim(request.company_id), Trim(carried.company_id)}),
        .source = std::move(source)};
  };
  if (auto id = Trim(request.project_id); !id.empty()) return owned_by(id, "call_site");
  if (auto id = NamedProject(carried.project_id); !id.empty()) {
    return owned_by(id, FirstNonEmpty({carried.source, kSourceContext}));
  }
  // A "0" in the attribution does not hide the scope here: with "0" there and "7" in the scope,
  // the call goes to "7" as "agent_run".
  if (auto id = NamedProject(RunScopeFrom(ctx).project_id); !id.empty())
    return owned_by(id, "agent_run");

  Attribution unowned = owned_by("", "");
  unowned.missing_reason = FirstNonEmpty({Trim(carried.missing_reason), kUndeclared});
  return unowned;
}

}  // namespace

Attribution AttributionTracker::Attribute(const Context& ctx, const ChatRequest& request) {
  Attribution owner = Resolve(ctx, request);
  const int64_t count = Count(owner.source.empty() ? "missing:" + owner.missing_reason
                                                   : "attributed:" + owner.source);
  if (owner.missing_reason == kUndeclared && IsWorthLogging(count)) {
    log::Warn(
        "llm router: 调用缺少项目归因且调用点未声明原因（llm_call_logs.missing_reason=undeclared）；"
        "多为新入口未注入 llm.WithAttribution / RunScope，参见 N-14",
        {{"count", count}});
  }
  return owner;
}

std::map<std::string, int64_t> AttributionTracker::Counts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

// Returns the new count from under the lock, so concurrent callers get different numbers for the
// same key; the first is 1.
int64_t AttributionTracker::Count(const std::string& key) {
  const std::lock_guard lock(mutex_);
  return ++counts_[key];
}

}  // namespace loom::corvane::llm
