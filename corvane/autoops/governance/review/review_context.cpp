/*
 * Turns a project's state into the text that a review prompt carries, as one string of headed
 * sections. BuildReviewContext appends the sections in a fixed order, and each helper reads the
 * subject or its schedule and returns its own piece, so no state is shared between them. A
 * degraded subject gets a shorter text: instances are counted but not named, and the progress
 * summaries are dropped. The answer protocol comes last.
 */
#include "corvane/autoops/governance/review/review_context.h"

#include <set>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/autoops/governance/review/resources.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kSummaryChars = 500;
// Tested before an entry is written, so the last summary may overshoot it: with 7999 characters
// spent, another of 500 still goes in. Headings and round counts are not charged.
constexpr size_t kSummaryBudgetChars = 8000;

std::string DescribeInstances(const Roster& members) {
  std::vector<std::string> names;
  for (const auto& member : members) {
    names.push_back(fmt::format("{}({})", member.name, member.agent_id));
  }
  return Join(names, "、");
}

std::string RosterSection(const ReviewSubject& subject, const agent::RoleLibrary& roles) {
  std::string text =
      "\n## 当前角色花名册\n"
      "<role_id> 只能填下列 agent_id（优先）或岗位标识；"
      "同岗位多实例可并行分担任务，负载高的实例少派；不确定归属可留空，系统会在轮前自动指派。\n";
  // With nobody to name, the model is told to leave role_id blank rather than invent an agent.
  if (subject.workers.empty())
    return text + "- 本项目暂无在岗执行角色（worker）；<role_id> 请留空\n";

  std::set<std::string_view> listed;
  for (const auto& first : subject.workers) {
    // One line per post, placed where its first worker stands in the roster. Workers without a
    // role belong to no post and are skipped. The set holds views into subject.workers, which
    // outlives it.
    if (first.role.empty() || !listed.insert(first.role).second) continue;
    const Roster members = WorkersOfPost(subject.workers, first.role);
    // The post's title falls back to the name of its first worker. Two scribes, busy and idle,
    // with no title in the library give "岗位 scribe（busy）× 2 实例".
    text += fmt::format("- 岗位 {}（{}）× {} 实例{}\n", first.role,
                        FirstNonEmpty({PostName(roles, first.role), first.name}), members.size(),
                        subject.degraded ? "" : "：" + DescribeInstances(members));
  }
  return text;
}

std::string TasksSection(const Schedule& schedule) {
  std::string text = "\n## 任务完成情况\n";
  for (const ScheduleTask& task : schedule.tasks) {
    text += fmt::format("- [{}] {} ({}, 已用{}轮, 失败{}次)\n", task.finished ? "已完成" : "进行中",
                        task.name, task.priority, task.total_rounds, task.fail_count);
  }
  return text;
}

std::string SummariesSection(const Schedule& schedule) {
  std::string text = "\n## 接力摘要汇总\n";
  size_t spent = 0;
  size_t left = schedule.progress.size();
  for (const auto& [task_id, progress] : schedule.progress) {
    // The countdown comes at the end of the loop, so here it covers this entry and those after it.
    // Of 20 summaries that count 500 characters each, 16 use up 8000 and the note reports 4.
    if (spent >= kSummaryBudgetChars) {
      return text +
             fmt::format(
                 "- （其余 {} 条接力摘要因上下文预算省略，需要时可缩小 review 间隔分批复核）\n",
                 left);
    }
    // Progress whose id matches no task is headed by the bare id.
    const ScheduleTask* task = schedule.FindTask(task_id);
    const std::string summary = CutChars(progress.task_summary, kSummaryChars);
    text += fmt::format("### {}\n", task ? task->name : task_id);
    if (!summary.empty()) text += fmt::format("- 最新摘要: {}\n", summary);
    if (progress.round_count > 0) text += fmt::format("- 已执行: {}轮\n", progress.round_count);
    spent += CountChars(summary);
    --left;
  }
  return text;
}

std::string StatisticsSection(const Schedule& schedule) {
  const ScheduleMeta& meta = schedule.meta;
  return fmt::format(
      "\n## 调度统计\n- 总轮次: {}\n- 任务轮: {}\n- 上次review: 第{}轮\n- 调度版本: {}\n{}",
      meta.run_count, meta.task_run_count, meta.last_review_round, schedule.version,
      meta.free_mode ? "- 当前为 free 等待模式\n" : "");
}

// The answer replaces the tasks' definitions, so the model must see them to be able to keep them.
std::string DefinitionsSection(const Schedule& schedule) {
  std::string text = "\n## 现有任务定义\n";
  for (const ScheduleTask& task : schedule.tasks) {
    // The keys are the ones ReadTask looks up in the answer. State such as finished or fail_count
    // is left out, because Replan carries it over from the current schedule.
    const Json definition{{"id", task.task_id},
                          {"name", task.name},
                          {"description", task.description},
                          {"done_when", task.done_when},
                          {"priority", task.priority},
                          {"time_slice_weight", task.time_slice_weight},
                          {"engine_type", task.engine_type},
                          {"time_limit_sec", task.time_limit_sec},
                          {"role_id", task.role_id}};
    text += fmt::format("- {}\n", definition);
  }
  return text;
}

}  // namespace

std::string BuildReviewContext(const ReviewSubject& subject, const agent::RoleLibrary& roles) {
  std::string text =
      fmt::format("项目ID: {}\n当前时间: {}\n", subject.project_id, subject.now.Rfc3339());
  if (subject.degraded) text += "（降级模式：上下文已精简，请只输出协议要求的 <schedule> 块）\n";
  text += RosterSection(subject, roles);
  text += TasksSection(subject.schedule);
  if (!subject.degraded) text += SummariesSection(subject.schedule);
  text += StatisticsSection(subject.schedule);
  text += DefinitionsSection(subject.schedule);
  return text.append(resources::kProtocol);
}

}  // namespace loom::corvane::autoops
