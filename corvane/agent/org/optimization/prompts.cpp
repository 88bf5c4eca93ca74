/*
 * Turns collected statistics and texts into the two prompts for the model, one for a single target
 * and one across agents. Both builders format their lists line by line, wrap the optional parts in
 * sections and fill a template from the resources with the result. The functions read their input
 * and return new strings, so they share no state and need no order of calls.
 */
#include "corvane/agent/org/optimization/prompts.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/agent/org/optimization/resources.h"

namespace loom::corvane::agent {
namespace {

namespace prompts = org::optimization::resources;

// Limits are in bytes, not characters: a common Chinese character takes three in UTF-8, so 4000
// bytes hold some 1333 of them.
constexpr size_t kDefinitionBytes = 4000;
constexpr size_t kLogLineBytes = 500;
constexpr std::string_view kMinutePattern = "%Y-%m-%d %H:%M";

// The leading newline sets a section off from the one before it: after a section that ends in
// "a\n", the next heading follows a blank line.
std::string Section(std::string_view heading, std::string_view body) {
  return body.empty() ? "" : fmt::format("\n{}\n{}\n", heading, body);
}

// Empty text must stay empty, since a bare pair of fences would count as a body and make Section
// print its heading. The cut comes before the fences are added, so a long text keeps its closing
// fence.
std::string Fenced(std::string_view language, std::string_view text) {
  if (text.empty()) return "";
  return fmt::format("```{}\n{}\n```", language, CutBytes(text, kDefinitionBytes, "..."));
}

// Rates arrive already multiplied by 100: 47.5 prints as 47.50% and must not be scaled again.
std::string Statistics(const model::AgentRunStats& stats) {
  return fmt::format(
      "- 总运行次数: {}\n"
      "- 成功率: {:.2f}%\n"
      "- 平均耗时: {:.0f} ms\n"
      "- P95 耗时: {:.0f} ms\n"
      "- 平均 Token: {:.0f}\n"
      "- 总费用: ¥{:.4f}\n"
      "- 返工率: {:.2f}%\n",
      stats.total_runs, stats.success_rate, stats.avg_duration_ms, stats.p95_duration_ms,
      stats.avg_tokens_used, stats.total_cost, stats.rework_rate);
}

// Ends in a newline, so that BuildDeepPrompt can simply append row after row. Rates are shortened
// to one decimal: 33.33 prints as 33.3%.
std::string TableRow(const model::AgentRunStats& stats) {
  return fmt::format("| {} | {} | {:.1f}% | {:.0f} | {:.0f} | {} | {:.4f} | {:.1f}% |\n",
                     stats.agent_name, stats.total_runs, stats.success_rate, stats.avg_duration_ms,
                     stats.p95_duration_ms, stats.total_tokens_used, stats.total_cost,
                     stats.rework_rate);
}

}  // namespace

std::string BuildRegularPrompt(const RegularOptimizeInput& input) {
  std::vector<std::string> logs;
  for (const std::string& message : input.recent_logs) {
    logs.push_back("- " + CutBytes(message, kLogLineBytes, "..."));
  }
  const std::string sections =
      Section("## 当前 System Prompt", Fenced("", input.current_prompt)) +
      Section("## 当前 Skill 定义", Fenced("json", input.current_skill_def)) +
      Section("## 最近运行日志摘要", Join(logs, "\n"));
  // The run count is the target's, while the statistics print a total of their own, so the two
  // figures can differ.
  return Render(prompts::kRegularPrompt, {{"target_type", input.target.type},
                                          {"target_name", input.target.name},
                                          {"run_count", std::to_string(input.target.total_runs)},
                                          {"milestone", std::to_string(input.target.milestone)},
                                          {"statistics", Statistics(input.stats)},
                                          {"sections", sections}}) +
         "\n";
}

std::string BuildDeepPrompt(const DeepOptimizeInput& input) {
  std::string rows;
  for (const model::AgentRunStats& stats : input.all_agent_stats) rows += TableRow(stats);
  std::vector<std::string> skills;
  for (const model::Skill& skill : input.all_skills) {
    skills.push_back(fmt::format("- {} (v{}, {}): {}", skill.name, skill.version, skill.category,
                                 CutBytes(skill.notes, kShownSkillNotesBytes, "...")));
  }
  // The topology and the user's direction go in at full length; of the texts here only the skill
  // notes are cut.
  const std::string sections = Section("## 现有 Skills", Join(skills, "\n")) +
                               Section("## 流程拓扑", input.flow_topology) +
                               Section("## 用户自定义优化方向", input.custom_prompt);
  const GlobalSummary& summary = input.global_summary;
  return Render(prompts::kDeepPrompt, {{"start", input.window.start.Format(kMinutePattern)},
                                       {"end", input.window.end.Format(kMinutePattern)},
                                       {"total_agents", std::to_string(summary.total_agents)},
                                       {"total_runs", std::to_string(summary.total_runs)},
                                       {"total_tokens", std::to_string(summary.total_tokens)},
                                       {"total_cost", FormatDecimal(summary.total_cost)},
                                       {"rows", rows},
                                       {"sections", sections},
                                       {"depth", input.depth}}) +
         "\n";
}

}  // namespace loom::corvane::agent
