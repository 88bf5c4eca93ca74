/*
 * Asks a language model to rewrite a role's active prompt in the light of its latest experiences,
 * and stores the trimmed answer as a candidate version. The trigger and the gateway are checked
 * before anything is read, and the version is written only after a non-empty answer, so a refused
 * or failed call leaves no candidate behind. A missing active version, experience list or agent
 * does not stop the run.
 */
#include "corvane/autoops/governance/roles/role_optimizer.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/model/agent.h"

namespace loom::corvane::autoops {
namespace {

// Together with the byte limit below, this keeps the experience part of the question to roughly
// 2,000 bytes.
constexpr int64_t kExperienceCount = 10;
// Counted in bytes: at three bytes per Chinese character in UTF-8, about 66 characters of an
// experience remain.
constexpr size_t kExperienceBytes = 200;

constexpr auto kOptimizerRole =
    "你是角色进化优化专家，负责基于历史经验与绩效数据，输出优化后的角色系统提示词。"
    "请直接输出优化后的系统提示词正文，不要额外解释。";
constexpr auto kQuestion =
    "请优化以下 AI 角色的系统提示词，使其在后续任务中表现更优。\n\n"
    "角色 ID: {}\n优化方向: {}\n\n当前系统提示词:\n{}\n\n历史经验:\n{}\n\n"
    "请输出优化后的完整系统提示词。优化应聚焦：补齐短板、强化成功经验、消除歧义、更明确的输出规范。";

}  // namespace

Result<model::RoleVersion> RoleOptimizer::TriggerOptimize(const Context& ctx,
                                                          const std::string& role_id,
                                                          std::string_view trigger,
                                                          std::string_view reason) const {
  // Tested before the check for unknown names, which would otherwise report these two as unknown.
  if (IsOneOf(trigger, {OptimizeTrigger::kCron, OptimizeTrigger::kIdle})) {
    return Errorf("{} 触发默认不自动，需开启 AutoOptimize 且接入定时调度", trigger);
  }
  if (!IsOneOf(trigger, {OptimizeTrigger::kDialog, OptimizeTrigger::kManual})) {
    return Errorf("未知触发方式: {}", trigger);
  }
  if (!llm_.IsConfigured()) return Error("角色进化未接线 llm.Router，无法执行 AI 优化");

  const auto active = roles_.GetActiveVersion(ctx, role_id).value_or(model::RoleVersion());
  const std::string question =
      fmt::format(kQuestion, role_id, reason, active.prompt, ExperienceList(ctx, role_id));
  // Trimmed first, so that an answer of nothing but blanks fails the test for empty output.
  const std::string prompt =
      Trim(TRY(AskForPrompt(ctx, role_id, question), "角色进化 LLM 调用失败"));
  if (prompt.empty()) return Error("角色进化 LLM 返回空输出");
  // No settings are passed, which is what makes the candidate take over those of its parent.
  return roles_.CreateVersion(ctx, {.role_id = role_id,
                                    .prompt = prompt,
                                    .parent_id = active.id,
                                    .note = fmt::format("AI 进化（{}/{}）", trigger, reason)});
}

std::string RoleOptimizer::ExperienceList(const Context& ctx, std::string_view role_id) const {
  const auto experiences = roles_.ListExperiences(ctx, role_id, kExperienceCount);
  // A failed read looks the same as a role without experiences: the question goes out with that
  // part empty.
  if (!experiences) return "";
  std::vector<std::string> lines;
  for (const auto& experience : *experiences) {
    lines.push_back("- " + CutBytes(experience.content, kExperienceBytes, "..."));
  }
  return Join(lines, "\n");
}

Result<std::string> RoleOptimizer::AskForPrompt(const Context& ctx, const std::string& role_id,
                                                const std::string& question) const {
  const auto agent = db_.From<model::Agent>(ctx).Where("agent_id = ?", role_id).First();
  // Without an agent row the call is still put down to the role, with a blank project.
  const llm::Payer payer{.project_id = agent ? agent->project_id : "", .role_id = role_id};
  return llm_.Ask(ctx, {"role_optimize", payer, question},
                  {.messages = {llm::SystemMessage(kOptimizerRole), llm::UserMessage(question)},
                   .max_tokens = 4096,
                   .temperature = 0.3,
                   .thinking_enabled = true,
                   .reasoning_effort = "high",
                   .task_type = llm::TaskType::kComplexReasoning});
}

}  // namespace loom::corvane::autoops
