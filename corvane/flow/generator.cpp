/*
 * Turns a requirement in words into a flow definition in YAML through one model call. The system
 * message carries the rules with the project's roles filled in, the user message carries the
 * requirement, and the model is told to answer by calling a single tool. The draft is read from
 * that call, or else from the answer's text, and is then parsed as a flow. A draft that fails to
 * parse is still returned, with the reason as its warning, while a failed call or an empty answer
 * is an error.
 */
#include "corvane/flow/generator.h"

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/flow/flow_graph.h"
#include "corvane/flow/flow_yaml.h"
#include "corvane/flow/resources.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/model/agent.h"

namespace loom::corvane::flow {
namespace {

// Names the tool both where it is declared and in the request's tool_choice, which must agree.
constexpr auto kToolName = "generate_flow_yaml";
constexpr auto kPurpose = "flow_generate";

// The parameter names are also the JSON fields of GenerateResult, into which ReadDraft decodes the
// arguments, so a rename has to be made in both.
llm::Tool GenerateFlowTool() {
  using llm::Param;
  return {
      .function = {
          .name = kToolName,
          .description =
              "根据用户对业务流程的自然语言描述，生成符合本项目「人在回路」规范的流程定义，包含流程名称、说明与 YAML 内容",
          .parameters = llm::Schema({
              Param::String("name", "流程名称").Required(),
              Param::String("description", "流程说明").Required(),
              Param::String(
                  "yaml_content",
                  "流程定义 YAML 内容，顶层含 name/description/nodes，节点类型为 execute/approval/branch/wait")
                  .Required(),
          })}};
}

std::string BuildUserPrompt(const Requirement& requirement) {
  std::string prompt = "请根据以下需求生成一份流程定义。\n\n";
  prompt += requirement.name.empty() ? "【流程名称】未指定，请按需求自动起名\n"
                                     : fmt::format("【流程名称】{}\n", requirement.name);
  if (!requirement.description.empty())
    prompt += fmt::format("【流程描述】{}\n", requirement.description);
  return prompt + fmt::format("\n【需求描述】\n{}\n", requirement.prompt);
}

// From the tool call, or from the text of a model that made none.
Result<GenerateResult> ReadDraft(const llm::Answer& answer) {
  for (const llm::ToolCall& call : answer.tool_calls) {
    const auto draft = json::DecodeOr<GenerateResult>(call.function.arguments);
    // The first call that carries YAML wins. Three fields are copied rather than the whole draft,
    // so a `warning` that the model put among its arguments is dropped.
    if (!IsBlank(draft.yaml_content))
      return GenerateResult{draft.yaml_content, draft.name, draft.description};
  }
  if (IsBlank(answer.content)) return Error("模型返回空内容");

  // (?s) lets the dot cross line ends, and the lazy group stops at the first closing fence:
  // "Here:\n```yaml\nname: a\n```" captures "name: a\n", trimmed to "name: a". Text without a
  // fence is taken whole.
  static const Regex kFencedBlock("(?s)```[A-Za-z]*\r?\n(.*?)```");
  const auto block = kFencedBlock.Find(answer.content);
  const std::string yaml = Trim(block ? (*block)[1] : answer.content);
  // Without a tool call, the name and description come from the YAML itself. Text that does not
  // decode leaves both empty and is still handed on, for GenerateYAML to warn about.
  const FlowYAML written = DecodeFlowYAML(yaml).value_or(FlowYAML{});
  return GenerateResult{yaml, written.name, written.description};
}

}  // namespace

Result<GenerateResult> Generator::GenerateYAML(const Context& ctx,
                                               const Requirement& requirement) const {
  if (!llm_.IsConfigured()) return Error("AI 服务不可用");
  const std::string rules =
      Render(resources::kGeneratorPrompt, {{"roles", DescribeRoles(ctx, requirement.project_id)}});
  const llm::ChatRequest request{
      .messages = {llm::SystemMessage(rules), llm::UserMessage(BuildUserPrompt(requirement))},
      .tools = {GenerateFlowTool()},
      .tool_choice = {{"type", "function"}, {"function", {{"name", kToolName}}}},
      .task_type = llm::TaskType::kCodeGeneration,
      .project_id = requirement.project_id};
  const llm::Bill bill{.purpose = kPurpose, .prompt = requirement.prompt};
  const llm::Answer answer = TRY(llm_.Call(ctx, bill, request), "LLM 调用失败");
  llm_.ObserveCrossProjectAttribution(ctx, kPurpose, requirement.project_id);
  // Checked before the draft is read, so that an answer broken off midway is not taken for a whole
  // one.
  TRY(answer.outcome, "LLM 流式输出中断");

  GenerateResult draft = TRY(ReadDraft(answer));
  if (const Result<FlowGraph> graph = ParseFlow(draft.yaml_content); !graph) {
    draft.warning = fmt::format("生成内容未通过格式校验：{}", graph.error());
  }
  return draft;
}

std::string Generator::DescribeRoles(const Context& ctx, std::string_view project_id) const {
  const auto agents =
      db_.From<model::Agent>(ctx)
          .Where("project_id = ? AND status = ?", project_id, model::AgentStatus::kActive)
          .Order("id")
          .Find();
  log::WarnIfFailed(agents, "list agent roles for flow generation failed",
                    {{"project_id", project_id}});
  // A failed query is logged and then handled like a project without agents: the prompt suggests
  // role keys instead, and generation goes on.
  if (!agents || agents->empty()) {
    return "- 当前项目未配置 Agent 角色。agent 字段可自行使用合理的角色 key（如 general_executor、project_manager、human_approver），"
           "approver 字段可使用 human_approver 或 project_manager。";
  }
  std::vector<std::string> lines;
  for (const model::Agent& agent : *agents) {
    // Role "tester" with name "Ann" gives "- tester（Ann）", and without a name "- tester".
    lines.push_back("- " + agent.role +
                    (agent.name.empty() ? "" : fmt::format("（{}）", agent.name)));
  }
  return Join(lines, "\n");
}

}  // namespace loom::corvane::flow
