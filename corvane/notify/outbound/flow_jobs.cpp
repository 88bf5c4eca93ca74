#include "corvane/notify/outbound/flow_jobs.h"

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::notify {
namespace {

constexpr size_t kPreviewBytes = 200;

std::string_view OrDash(std::string_view text) { return IsBlank(text) ? "-" : text; }

Job FlowJob(const std::string& ref_id, const std::string& instance_id, std::string title,
            const std::vector<std::string>& lines) {
  return {.source = "flow",
          .ref_id = ref_id,
          .ref_url = "/flow/instance/" + instance_id,
          .title = std::move(title),
          .content = Join(lines, "\n")};
}

}  // namespace

Job ComplianceBlockJob(const model::ComplianceLog& entry) {
  return FlowJob(
      entry.log_id, entry.instance_id, "⛔ 合规拦截-需人工审核",
      {fmt::format("触发来源: {} | 拦截层: {} | 命中模式: {} | 严重度: {}", OrDash(entry.trigger),
                   OrDash(entry.layer), OrDash(entry.rule_pattern), OrDash(entry.severity)),
       "内容预览: " + CutBytes(entry.content, kPreviewBytes, "..."),
       fmt::format("日志ID: {} | 任务ID: {} | 流程实例: {}", entry.log_id, OrDash(entry.task_id),
                   OrDash(entry.instance_id)),
       fmt::format("处理入口: POST /api/v1/flow/compliance/{}/review", entry.log_id)});
}

Job OfflineTaskJob(const model::OfflineTask& task) {
  std::vector<std::string> lines = {fmt::format("任务ID: {} | 指派: {} | 优先级: {}", task.task_id,
                                                OrDash(task.assignee), OrDash(task.priority))};
  if (!IsBlank(task.description)) lines.push_back("说明: " + task.description);
  if (task.deadline) lines.push_back("截止: " + task.deadline->Rfc3339());
  if (!task.web_url.empty()) lines.push_back("处理链接: " + task.web_url);
  lines.push_back(
      fmt::format("流程实例: {} | 节点: {}", OrDash(task.instance_id), OrDash(task.node_id)));
  return FlowJob(task.task_id, task.instance_id, "[线下待办] " + task.title, lines);
}

}  // namespace loom::corvane::notify
