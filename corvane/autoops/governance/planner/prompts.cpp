#include "corvane/autoops/governance/planner/prompts.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/autoops/governance/planner/resources.h"
#include "corvane/promptguide/guides.h"

namespace loom::corvane::autoops {
namespace {

using tools::DocName;

constexpr size_t kModifyDocMaxChars = 20'000;
constexpr size_t kModifyFileListMaxLines = 300;

std::string FileList(const TaskWorkspace& workspace) {
  auto files = workspace.ListFiles().value_or(std::vector<std::string>());
  files.resize(std::min(files.size(), kModifyFileListMaxLines));
  return Join(files, "\n");
}

}  // namespace

Result<std::string> BuildFinalPrompt(const TaskWorkspace& workspace, bool use_test_playbook) {
  const std::string docs = TRY(workspace.Dir());
  const std::string work_dir = TRY(workspace.ProjectDir());
  const auto testing = use_test_playbook ? resources::kPlaybookTesting : resources::kPlainTesting;
  return Render(resources::kBuildPrompt,
                {{"docs", docs}, {"work_dir", work_dir}, {"testing", testing}});
}

std::string AlignChatPrompt(const model::AutoOpsTask& task) {
  return Render(resources::kAlignChat, {{"name", task.name}, {"description", task.desc}});
}

std::string ReviewChatPrompt(const TaskWorkspace& workspace) {
  return Render(resources::kReviewChat,
                {{"prd", workspace.ReadOrEmpty(DocName::kPRD)},
                 {"tad", workspace.ReadOrEmpty(DocName::kTAD)},
                 {"summary", workspace.ReadOrEmpty(DocName::kConvoSummary)}});
}

std::string ModifyChatPrompt(const Context& ctx, const PlannedTasks& tasks, const TaskRef& task,
                             std::vector<std::string> warnings) {
  std::string joined = Join(warnings, "\n");
  std::vector<std::string>().swap(warnings);
  const TaskRef source{task.project_id, tasks.LoadOrEmpty(ctx, task).ref_task_id};
  const std::string source_name = tasks.LoadOrEmpty(ctx, source).name;
  const TaskWorkspace workspace = tasks.ExistingWorkspace(source);
  return Render(resources::kModifyChat,
                {{"guide", promptguide::Decode()},
                 {"workspace", workspace.Dir().value_or("")},
                 {"source", source_name.empty() ? "" : "源工程任务：" + source_name + "\n"},
                 {"files", FileList(workspace)},
                 {"prd", CutChars(workspace.ReadOrEmpty(DocName::kPRD), kModifyDocMaxChars)},
                 {"tad", CutChars(workspace.ReadOrEmpty(DocName::kTAD), kModifyDocMaxChars)},
                 {"warnings", TrimmedView(joined)}});
}

}  // namespace loom::corvane::autoops
