/*
 * Builds the prompt texts for task, review and free rounds from a schedule that it only reads.
 * Small helpers each render one section, and the three builders combine them. A task prompt gets
 * its sections through Inject, which fills a placeholder or appends, while review and free prompts
 * have a fixed layout around the schedule section. No state is kept between calls.
 */
#include "corvane/autoops/prompts.h"

#include "base/core/text.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kRecentRoundsShown = 5;

// Replaces every occurrence of the placeholder, or appends the section after a blank line when
// there is none. The prompt is an argument of the format call and not its format string, so other
// placeholders in it keep their double braces.
std::string Inject(std::string_view prompt, std::string_view placeholder,
                   std::string_view section) {
  if (prompt.contains(placeholder)) return ReplaceAll(prompt, placeholder, section);
  return fmt::format("{}\n\n{}", prompt, section);
}

// A list item, or nothing for an empty value.
std::string Item(std::string_view label, std::string_view value) {
  return value.empty() ? "" : fmt::format("- {}: {}\n", label, value);
}

std::string CounterLines(const ScheduleMeta& meta) {
  return fmt::format("- 总轮次: {}\n- 任务轮次: {}\n- 上次review轮: {}\n{}", meta.run_count,
                     meta.task_run_count, meta.last_review_round,
                     meta.free_mode ? "- 当前模式: free（等待）\n" : "");
}

std::string TaskList(const Schedule& schedule) {
  std::string text = "\n### 当前任务列表\n";
  for (const ScheduleTask& task : schedule.tasks) {
    text += fmt::format("- [{}] {} ({}, 权重:{}, 引擎:{})\n", task.finished ? "已完成" : "进行中",
                        task.name, task.priority, task.time_slice_weight, task.engine_type);
  }
  return text;
}

// Slots are numbered from 0, so three slots show as 0 to 2. An id that no task in the schedule has
// is still listed, marked as unregistered, so that the slot does not look empty.
std::string SlotList(const Schedule& schedule) {
  std::string text = fmt::format("\n### 时间片 (共 {} 槽)\n", schedule.slots.size());
  for (size_t slot = 0; slot < schedule.slots.size(); ++slot) {
    const std::string& task_id = schedule.slots[slot];
    if (task_id.empty()) {
      text += fmt::format("- 槽 {}: (空)\n", slot);
    } else if (const ScheduleTask* task = schedule.FindTask(task_id)) {
      text += fmt::format("- 槽 {}: {} ({})\n", slot, task->name, task_id);
    } else {
      text += fmt::format("- 槽 {}: {} (未注册)\n", slot, task_id);
    }
  }
  return text;
}

std::string RecentRounds(std::span<const RoundBrief> history) {
  if (history.empty()) return "";
  std::string text = "\n### 最近轮次\n";
  // A span's last() must not be asked for more than it holds, hence the min: 8 rounds show the
  // last 5, and 3 rounds show all 3.
  for (const RoundBrief& round : history.last(std::min(history.size(), kRecentRoundsShown))) {
    text += fmt::format("- 轮 {}: {}/{} ({})\n", round.round_no, round.mode, round.task_id,
                        round.status);
  }
  return text;
}

std::string ScheduleInfo(const Schedule& schedule) {
  return "## 调度信息\n" + CounterLines(schedule.meta) + TaskList(schedule) + SlotList(schedule) +
         RecentRounds(schedule.meta.round_history);
}

// A task without a progress entry gets a single line instead of the section. Otherwise empty texts
// are left out, while the two counters are always printed.
std::string LastTaskInfo(const Schedule& schedule, const std::string& task_id) {
  const auto found = schedule.progress.find(task_id);
  if (found == schedule.progress.end()) return fmt::format("（任务 {} 无历史进度信息）", task_id);
  const TaskProgress& progress = found->second;
  return "## 上轮接力信息\n" + Item("上轮进展", progress.progress_text) +
         Item("接力摘要", progress.task_summary) +
         fmt::format("- 已执行轮次: {}\n- 最后执行轮号: {}\n", progress.round_count,
                     progress.last_round_no);
}

std::string ResumeInfo(const ScheduleTask& task) {
  return "## 中断恢复上下文\n" + Item("中断原因", task.interrupt_reason) +
         Item("环境变化说明", task.interrupt_reason) + Item("恢复模式", task.resume_mode) +
         "- 请基于以上上下文从此中断点继续执行。\n";
}

}  // namespace

std::string BuildTaskPrompt(const ScheduleTask& task, const Schedule& schedule,
                            std::string_view role_prompt, std::string_view project_prompt) {
  std::string prompt = FirstNonEmpty({task.prompt_override, role_prompt, project_prompt});
  if (prompt.empty()) {
    prompt = fmt::format("项目任务: {}\n\n目标: {}\n完成标准: {}\n", task.name, task.description,
                         task.done_when);
  }
  // The order of these calls is also the order of the sections that get appended: schedule, last
  // round, resume notes.
  prompt = Inject(prompt, "{{SCHEDULE_INFO}}", ScheduleInfo(schedule));
  prompt = Inject(prompt, "{{LAST_TASK_INFO}}", LastTaskInfo(schedule, task.task_id));
  // The resume mode alone decides; an interrupt reason without one adds nothing. A {{RESUME_INFO}}
  // then stays in the prompt, where a later BuildResumePromptWithInfo can fill it.
  return task.resume_mode.empty() ? prompt : BuildResumePromptWithInfo(prompt, ResumeInfo(task));
}

std::string BuildReviewPrompt(const Schedule& schedule, std::string_view extra_context) {
  std::string prompt =
      "【Review 轮】请审视以下项目全局，重排任务集与时间片:\n\n" + ScheduleInfo(schedule);
  if (!extra_context.empty()) prompt += fmt::format("\n## 额外上下文\n{}", extra_context);
  return prompt +
         "\n## 输出要求\n"
         "产出 <schedule> XML 格式的任务集与时间片映射，详见 autoops review 协议。\n";
}

std::string BuildFreePrompt(const Schedule& schedule) {
  return "【Free 等待轮】当前无待办深度任务，保持空闲监控。\n\n" + ScheduleInfo(schedule) +
         "\n如有新任务或外部触发，请执行。\n";
}

// When BuildTaskPrompt has already filled the placeholder, it is gone, and this section goes to
// the end of the prompt.
std::string BuildResumePromptWithInfo(std::string_view prompt, std::string_view resume_info) {
  return Inject(prompt, "{{RESUME_INFO}}", resume_info);
}

}  // namespace loom::corvane::autoops
