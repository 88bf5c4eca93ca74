/*
 * Takes the project and the agent from the run's scope in the context, so that a tool's argument
 * can confirm the project but not choose it.
 */
#include "corvane/tools/workspace/run_scope.h"

#include "base/core/text.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::tools {

Result<std::string> ResolveScopedProjectID(const Context& ctx, std::string_view named) {
  const std::string bound = llm::NamedProject(llm::RunScopeFrom(ctx).project_id);
  const std::string asked = Trim(named);
  if (bound.empty()) {
    return Errorf(
        "[权限拒绝] 当前运行未绑定项目归属（作用域 project_id 为空），无法校验参数 project_id={}，"
        "拒绝执行；请检查触发入口是否补齐项目归属",
        asked);
  }
  // Blank counts as not named: for a run of project 7, "" and " 7 " pass and "8" is refused.
  if (!asked.empty() && asked != bound) {
    return Errorf("[权限拒绝] project_id={} 不属于当前运行项目 {}，禁止跨项目操作", asked, bound);
  }
  return bound;
}

std::string ScopedOperator(const Context& ctx, std::string_view fallback) {
  return FirstNonEmpty({llm::RunScopeFrom(ctx).agent_id, fallback});
}

}  // namespace loom::corvane::tools
