#include "corvane/agent/runtime/decompose/decomposer.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/decompose/resources.h"
#include "corvane/agent/runtime/task_type.h"
#include "corvane/agent/runtime/truncate.h"
#include "corvane/llm/json_cut.h"
#include "corvane/llm/tokens.h"

namespace loom::corvane::agent {
namespace {

constexpr int64_t kHighestPriority = 1;
constexpr int64_t kLowestPriority = 10;
constexpr int64_t kDefaultPriority = 5;
constexpr double kTemperature = 0.3;
constexpr size_t kQuotedReplyBytes = 200;

}  // namespace

Result<DecomposeResult> ParseDecomposeResult(std::string_view reply) {
  // Not cut at a closing fence, as the plan's own texts may hold one.
  const std::string object = llm::FirstBalancedObject(reply).value_or(llm::StripCodeFence(reply));
  auto plan = TRY(json::Decode<DecomposeResult>(object), "json unmarshal");
  if (plan.sub_tasks.empty()) return Error("no sub_tasks in result");
  for (SubTaskDef& task : plan.sub_tasks) {
    if (task.priority < kHighestPriority || task.priority > kLowestPriority) {
      task.priority = kDefaultPriority;
    }
    if (task.goal.empty() && task.task_type == TaskType::kBuild) task.goal = task.description;
  }
  return plan;
}

Result<DecomposeResult> Decomposer::DecomposeGoal(const Context& ctx, std::string_view goal,
                                                  std::string_view project_context) const {
  if (!llm_.IsConfigured()) return Error("llm router not configured, cannot decompose");
  std::string question = fmt::format("项目背景：\n{}\n\n宏观目标：\n{}\n\n请拆解为可执行子任务。",
                                     project_context, goal);
  const auto reply =
      TRY(Ask(ctx, resources::kDecomposePrompt, std::move(question)), "llm call for decomposition");
  auto plan = TRY_OR(ParseDecomposeResult(reply),
                     error.Reword(fmt::format("parse decompose result: {} (raw={})", error,
                                              Quote(Truncate(reply, kQuotedReplyBytes)))));
  log::Info("task decomposed", {{"phase", plan.phase}, {"subtask_count", plan.sub_tasks.size()}});
  return plan;
}

Result<DecomposeResult> Decomposer::DesignPhaseTasks(const Context& ctx, std::string_view phase,
                                                     std::string_view project_context) const {
  if (!llm_.IsConfigured()) return Error("llm router not configured");
  std::string question =
      fmt::format("项目阶段：{}\n项目背景：\n{}\n\n请设计本阶段需要执行的任务（3-6个）。", phase,
                  project_context);
  return ParseDecomposeResult(
      TRY(Ask(ctx, resources::kPhasePrompt, std::move(question)), "llm call for phase design"));
}

Result<std::string> Decomposer::Ask(const Context& ctx, std::string_view rules,
                                    std::string question) const {
  // Billed as the rules and the question on lines of their own, estimated without a copy of them.
  const std::string_view billed[] = {rules, "\n", question};
  llm::Bill bill = llm::AgentBill("decompose");
  bill.prompt_tokens = llm::EstimateTokens(billed);
  return llm_.Ask(
      ctx, bill,
      {.messages = {llm::SystemMessage(std::string(rules)), llm::UserMessage(std::move(question))},
       .temperature = kTemperature,
       .task_type = llm::TaskType::kComplexReasoning});
}

}  // namespace loom::corvane::agent
