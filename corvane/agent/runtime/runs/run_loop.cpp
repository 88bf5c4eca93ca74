/*
 * Drives the exchange between the model and its tools for one agent run. RunLoop attributes the
 * context to a project, loads the configuration and hands both to a Conversation that lives for
 * this one call. Each step shortens the history if needed, checks the budget and asks the model;
 * it then either ends with the answer or runs the requested tools and adds their results for the
 * next step. Token and tool counts gather in one LoopResult on the way, so they survive an error.
 */
#include "corvane/agent/runtime/runs/run_loop.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/org/resource/resource_governor.h"
#include "corvane/agent/runtime/configs/config_loader.h"
#include "corvane/agent/runtime/runs/context_manager.h"
#include "corvane/agent/runtime/runs/tool_gate.h"
#include "corvane/agent/runtime/runs/toolset.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/gateway.h"
#include "corvane/llm/router.h"

namespace loom::corvane::agent {
namespace {

constexpr int kMaxSteps = 50;
constexpr auto kDefaultSystemPrompt =
    "你是一个企业智能助手。请根据用户请求完成任务，必要时使用提供的工具。";

// A blank configuration, which means the defaults, when the run's project may use none.
model::AgentConfig LoadRunConfig(const Context& ctx, const ConfigLoader& configs,
                                 const RunOptions& options) {
  // The configuration named by its id wins; if it can't be loaded, the agent's own is tried. Both
  // lookups carry the project, so the fallback does not widen the scope.
  if (!options.config_id.empty()) {
    const auto named = configs.GetByConfigID(ctx, options.config_id, options.ProjectText());
    if (log::WarnIfFailed(named, "load agent config by config_id failed, trying agent_id",
                          {{"config_id", options.config_id}})) {
      return *named;
    }
  }
  if (options.agent_id.empty()) return {};
  const auto own = configs.GetByAgentID(ctx, options.agent_id, options.ProjectText());
  if (!own) log::Debug("no agent config found, using defaults", {{"agent_id", options.agent_id}});
  return own.value_or(model::AgentConfig());
}

// Project 0 stands for a run without a project, which is attributed by a reason instead.
llm::Attribution AttributionOf(const RunOptions& options) {
  if (options.project_id == 0) return {.missing_reason = "unbound_run"};
  return {.project_id = options.ProjectText(), .source = "agent_run"};
}

// Holds the services, the options and the run id by reference, so they must outlive it. It is good
// for one use, as Hold moves the result out.
class Conversation {
 public:
  Conversation(const Context& ctx, const RunServices& services, const RunOptions& options,
               const std::string& run_id, const model::AgentConfig& config)
      : ctx_(ctx),
        services_(services),
        options_(options),
        run_id_(run_id),
        history_(config.max_token_limit, services.llm),
        tools_(ctx, services, options, config.tools),
        gate_(services, options, run_id) {
    history_.Add(llm::SystemMessage(FirstNonEmpty({config.system_prompt, kDefaultSystemPrompt})));
    history_.Add(llm::UserMessage(options.task_goal));
  }

  LoopResult Hold() && {
    // The outcome is stored beside the counters that the steps have filled, so an early return
    // from TakeSteps keeps them.
    result_.outcome = TakeSteps();
    return std::move(result_);
  }

 private:
  Result<void> TakeSteps() {
    for (int step = 0; step < kMaxSteps; ++step) {
      // Comes before the model call so that the request carries the shortened history. After a
      // failure the run goes on with the full one.
      log::WarnIfFailed(history_.CheckAndCompress(ctx_), "context compression failed, continuing");
      TRY(CheckBudget());
      const llm::Answer answer = TRY(AskModel());
      // Both signs are needed to go on. An answer with another finish reason is final even if it
      // lists calls, and so is one that announces calls but lists none.
      if (answer.finish_reason != "tool_calls" || answer.tool_calls.empty()) {
        result_.summary = answer.content;
        return {};
      }
      // The calls must stand in the history before their results, which refer to them by id.
      history_.Add({.role = llm::Role::kAssistant,
                    .content = answer.content,
                    .tool_calls = answer.tool_calls});
      for (const llm::ToolCall& call : answer.tool_calls) {
        // A stopped run starts no more tools; its next model call ends it.
        if (ctx_.Done()) break;
        // Counts each call handed to the gate, whatever it answers: two steps with 3 calls each
        // give 6.
        ++result_.tool_call_count;
        history_.Add(llm::ToolMessage(call.id, gate_.Answer(ctx_, tools_, call.function)));
      }
    }
    // Reached after 50 answers that asked for tools. The summary is then this notice, and the
    // outcome is a success unless the context has ended.
    result_.summary = fmt::format("达到最大迭代次数上限（{}），未生成最终回复", kMaxSteps);
    log::Warn("agent run loop hit max iterations without final answer",
              {{"run_id", run_id_}, {"max_iterations", kMaxSteps}});
    return ctx_.Check();
  }

  Result<void> CheckBudget() const {
    if (options_.project_id == 0) return {};
    const auto verdict =
        services_.governor.CheckBudget(ctx_, options_.project_id, options_.agent_id);
    // Only this verdict ends the run; a need for approval is logged and the step goes on.
    if (verdict.MustStop()) return Errorf("预算熔断: {}", verdict.message);
    if (verdict.action == model::ResourceAction::kRequestHumanApproval) {
      log::Warn("resource governor: approval required",
                {{"agent_id", options_.agent_id}, {"msg", verdict.message}});
    }
    return {};
  }

  // Not through the gateway: whoever started the run bills its totals.
  Result<llm::Answer> AskModel() {
    llm::ChatRequest request{.model = options_.model,
                             .messages = history_.BuildMessages(),
                             .tools = tools_.definitions(),
                             .task_type = llm::TaskType::kAgentTask,
                             .task_id = options_.task_id};
    llm::Answer answer = llm::CollectStream(
        TRY(services_.llm.router().StreamChat(ctx_, std::move(request)), "llm stream chat"));
    // Booked before the outcome is checked, so a stream that broke off still counts if it reported
    // its usage.
    if (answer.usage) Book(*answer.usage);
    TRY(answer.outcome, "stream error");
    return answer;
  }

  void Book(const llm::Usage& usage) {
    result_.usage.prompt_tokens += usage.prompt_tokens;
    result_.usage.completion_tokens += usage.completion_tokens;
    result_.usage.total_tokens += usage.total_tokens;
    result_.usage.cache_read_tokens += usage.cache_read_tokens;
    // The run's own totals also grow without a project; only the governor needs one. If it fails
    // to record, the run continues.
    if (options_.project_id == 0) return;
    const auto booked = services_.governor.RecordConsumption(
        ctx_, {.project_id = options_.project_id,
               .agent_id = options_.agent_id,
               .agent_run_id = options_.task_id,
               .model = "auto",
               .input_tokens = usage.prompt_tokens,
               .output_tokens = usage.completion_tokens,
               .cost = EstimateCost(usage.prompt_tokens, usage.completion_tokens)});
    log::WarnIfFailed(booked, "resource governor: record consumption failed",
                      {{"task_id", options_.task_id}});
  }

  const Context ctx_;
  const RunServices& services_;
  const RunOptions& options_;
  const std::string& run_id_;
  ContextManager history_;
  const Toolset tools_;
  const ToolGate gate_;
  LoopResult result_;
};

}  // namespace

LoopResult RunLoop(const Context& ctx, const RunServices& services, const RunOptions& options,
                   const std::string& run_id) {
  if (!services.llm.IsConfigured()) return {.outcome = Error("llm router not configured")};
  // Attributed first, so that the configuration lookups and the model calls carry it alike.
  const Context attributed = ctx.With(AttributionOf(options));
  const auto config = LoadRunConfig(attributed, services.configs, options);
  return Conversation(attributed, services, options, run_id, config).Hold();
}

}  // namespace loom::corvane::agent
