/*
 * Fills a fixed six-step outline, the same for every role, with the role's name and a count of its
 * experiences.
 */
#include "corvane/autoops/governance/roles/sop_draft.h"

namespace loom::corvane::autoops {

// The first experience is the one cited: ids 9, 7 and 4 give a count of 3 and a source_exp_id of
// 9. An empty span gives 0 for both.
SOPDraft GenerateSOPDraft(std::string_view role_name,
                          std::span<const model::RoleExperience> experiences) {
  return {
      .name = fmt::format("{}-标准作业程序", role_name),
      .description = fmt::format("基于 {} 条经验自动生成的 SOP 草稿，待 LLM 精炼为结构化步骤",
                                 experiences.size()),
      .steps = {"1. 理解任务目标：阅读任务描述与完成标准",
                "2. 调研与信息收集：检索相关知识库与历史经验",
                "3. 制定执行方案：基于 SOP 步骤拆解为可执行动作",
                "4. 执行并记录：按步骤执行，保留关键输出与日志",
                "5. 自检验收：对照完成标准确认输出质量",
                "6. 经验沉淀：记录踩坑、有效方法、改进建议"},
      .params = {"task_description", "done_when", "target_audience", "output_format"},
      .source_exp_id = experiences.empty() ? 0 : experiences.front().id,
  };
}

}  // namespace loom::corvane::autoops
