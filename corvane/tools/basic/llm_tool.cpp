/*
 * Lets a model start another model call through the gateway and hands the collected text back as
 * the tool's result.
 */
#include "base/core/text.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/tools/arguments/arguments.h"
#include "corvane/tools/basic/basic_tools.h"

namespace loom::corvane::tools {
namespace {

using llm::Param;

Result<std::string> LLMInvoke(llm::Gateway& gateway, const Context& ctx, std::string_view text) {
  const Json arguments = TRY(llm::ParseToolCallArguments(text));
  const std::string prompt = TRY(RequiredArg(arguments, "prompt"));
  llm::ChatRequest request{
      .task_type = FirstNonEmpty({arguments["task_type"].String(), llm::TaskType::kAgentTask})};
  // Without a system prompt the user message stands alone, rather than after an empty system
  // message.
  if (std::string rules = arguments["system_prompt"].String(); !rules.empty()) {
    request.messages.push_back(llm::SystemMessage(std::move(rules)));
  }
  request.messages.push_back(llm::UserMessage(prompt));

  const llm::Bill bill{.purpose = "tool_llm_invoke", .prompt = prompt};
  const llm::Answer answer = TRY(gateway.Call(ctx, bill, std::move(request)), "llm invoke");
  // The call can go through and its stream still fail; then the error is returned and the text
  // gathered so far is dropped.
  TRY(answer.outcome, "llm stream error");
  return answer.content;
}

}  // namespace

// The handler keeps a reference to the gateway, not a copy, so the gateway must outlive the
// registered tool.
void RegisterLLMTools(llm::ToolRegistry& registry, llm::Gateway& llm) {
  registry.Register(
      "llm_invoke",
      "通过 LLM Router 发起子调用（非流式，收集完整输出）。用于子任务推理、文本生成等。",
      llm::Schema(
          {Param::String("prompt", "用户提示词").Required(),
           Param::String("task_type",
                         "任务类型 (simple_chat/complex_reasoning/agent_task/code_generation)，"
                         "默认 agent_task"),
           Param::String("system_prompt", "系统提示词，可选")}),
      std::bind_front(LLMInvoke, std::ref(llm)));
}

}  // namespace loom::corvane::tools
