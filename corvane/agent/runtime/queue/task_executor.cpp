/*
 * Runs one queued task and gives its result as JSON, by a model call for four task types and by
 * the kestrix runner for the rest. Both paths check the project's budget before the costly run,
 * and put knowledge before the prompt and injected data after it. The model path also books the
 * tokens it used with the governor, under the same agent id that the budget check uses.
 */
#include "corvane/agent/runtime/queue/task_executor.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/project_id.h"
#include "corvane/agent/runtime/task_type.h"
#include "corvane/agent/runtime/truncate.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/tokens.h"

namespace loom::corvane::agent {
namespace {

using model::TaskQueue;

constexpr size_t kOutputTailBytes = 4000;
// Serves both as the purpose on the bill and as the model name in the consumption record.
constexpr auto kBillingPurpose = "engine_llm_task";
constexpr auto kSystemPrompt = "你是企业智能助手，请完成以下任务并输出结构化结果。";

// The name under which the governor knows the task.
std::string AgentIDOf(const TaskQueue& task) { return "engine:" + task.task_id; }

// With prompt "p" and data {"k":"v"}, the result is "p", a blank line, the heading, then the data
// on its own line. An empty object counts as no data, so no bare heading is added.
std::string WithInjections(std::string prompt, const TaskQueue& task, std::string_view heading) {
  if (IsOneOf(task.injected_data, {"", "{}"})) return prompt;
  return fmt::format("{}\n\n{}\n{}", prompt, heading, task.injected_data);
}

}  // namespace

Result<Json> TaskExecutor::Execute(const Context& ctx, const TaskQueue& task) const {
  // A type outside these four, an unknown one included, goes to the build path.
  const bool for_model = IsOneOf(task.task_type, {TaskType::kMarket, TaskType::kReview,
                                                  TaskType::kFinance, TaskType::kResearch});
  return for_model ? ExecuteLLMTask(ctx, task) : ExecuteBuildTask(ctx, task);
}

Result<Json> TaskExecutor::ExecuteBuildTask(const Context& ctx, const TaskQueue& task) const {
  TRY(CheckBudget(ctx, task));
  // A goal inside input_data, where DecomposeAndEnqueue puts it, wins over the description, and
  // the title is the last resort.
  std::string goal = FirstNonEmpty(
      {Json::ParseOrNull(task.input_data)["goal"].String(), task.description, task.title});
  goal = WithKnowledge(ctx, task, std::move(goal), "已注入知识库上下文");
  goal = WithInjections(std::move(goal), task, "[用户注入的额外信息]");

  // Output reaches the journal through this callback while the run goes on, so people can follow
  // it before there is a result.
  const KestrixResult run = kestrix_.Run(
      ctx, task.task_id, goal,
      [&](std::string_view level, std::string_view text) {
        journal_.Log(task.task_id, std::string(text), level);
      },
      task.project_id);
  // A failed run ends here with its exit code in the error, so the object below describes
  // successful runs only.
  TRY(run.outcome, "kestrix exit={}", run.exit_code);
  return Json{{"duration_ms", ToMillis(run.duration)},
              {"exit_code", run.exit_code},
              {"output_tail", Truncate(run.output, kOutputTailBytes)},
              {"timed_out", run.timed_out}};
}

Result<Json> TaskExecutor::ExecuteLLMTask(const Context& ctx, const TaskQueue& task) const {
  if (!llm_.IsConfigured()) return Error("llm router not configured");
  const bool review = task.task_type == TaskType::kReview;
  llm::ChatRequest request{
      .messages = {llm::SystemMessage(WithKnowledge(ctx, task, kSystemPrompt,
                                                    "已注入知识库上下文到LLM system prompt")),
                   llm::UserMessage(WithInjections(task.description, task, "[用户注入信息]"))},
      .task_type = review ? llm::TaskType::kAgentTask : llm::TaskType::kComplexReasoning,
      .task_id = task.task_id,
      .project_id = task.project_id};
  TRY(CheckBudget(ctx, task));

  const Context attributed = llm::WithAttributionIfEmpty(
      ctx, {.project_id = task.project_id, .source = "background_task"});
  const llm::Answer answer = TRY(
      llm_.Call(attributed, llm::AgentBill(kBillingPurpose, task.description), std::move(request)),
      "llm stream");
  // Booked before the outcome is looked at, so that tokens spent on an answer that then failed
  // still count against the budget.
  RecordConsumption(ctx, task, answer);
  TRY(answer.outcome);
  return Json{{"result", answer.content}, {"result_size", answer.content.size()}};
}

Result<void> TaskExecutor::CheckBudget(const Context& ctx, const TaskQueue& task) const {
  const uint64_t project = ParseProjectID(task.project_id);
  // Zero stands for no project to charge: the check passes, and RecordConsumption books nothing
  // for it.
  if (project == 0) return {};
  const BudgetVerdict verdict = governor_.CheckBudget(ctx, project, AgentIDOf(task));
  if (verdict.MustStop()) return Errorf("预算熔断: {}", verdict.message);
  return {};
}

std::string TaskExecutor::WithKnowledge(const Context& ctx, const TaskQueue& task,
                                        std::string prompt, std::string_view note) const {
  // The hook gives empty text for no knowledge; the prompt then stays as it was and no note is
  // logged.
  const std::string knowledge = knowledge_(ctx, task);
  if (knowledge.empty()) return prompt;
  journal_.Log(task.task_id, std::string(note));
  return knowledge + "\n\n" + prompt;
}

void TaskExecutor::RecordConsumption(const Context& ctx, const TaskQueue& task,
                                     const llm::Answer& answer) const {
  llm::Usage usage = answer.usage.value_or(llm::Usage());
  // Usage is empty only when both counts are missing: 0 prompt and 12 completion tokens are kept
  // as reported, while 0 and 0 are replaced by estimates.
  const auto is_empty = [&] { return usage.prompt_tokens <= 0 && usage.completion_tokens <= 0; };
  if (is_empty()) {
    usage = {.prompt_tokens = llm::EstimateTokens(task.description),
             .completion_tokens = llm::EstimateTokens(answer.content)};
  }
  const uint64_t project = ParseProjectID(task.project_id);
  // The lambda captures usage by reference, so this second call judges the estimates when they
  // were put in.
  if (project == 0 || is_empty()) return;
  const auto booked = governor_.RecordConsumption(
      ctx, {.project_id = project,
            .agent_id = AgentIDOf(task),
            .agent_run_id = task.task_id,
            .model = kBillingPurpose,
            .input_tokens = usage.prompt_tokens,
            .output_tokens = usage.completion_tokens,
            .cost = EstimateCost(usage.prompt_tokens, usage.completion_tokens)});
  // A failed booking is only logged, because the answer already exists and the task should not
  // lose it.
  log::WarnIfFailed(booked, "engine llm task: record consumption failed",
                    {{"task_id", task.task_id}});
}

}  // namespace loom::corvane::agent
