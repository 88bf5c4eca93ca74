/*
 * Fills prompt templates with a task's fields, directories and documents. The chat prompts go on
 * with empty text for what cannot be read, while BuildFinalPrompt fails without its two
 * directories. ModifyChatPrompt draws on the workspace of the task that the given one refers to,
 * and limits how much of it enters the prompt.
 */
#include "corvane/autoops/governance/planner/prompts.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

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
  // A failed listing counts as an empty one. The minimum below matters, as a plain resize to 300
  // would pad a shorter list with empty names.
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
  // A task that cannot be loaded gives an empty reference, and a source without a name drops the
  // source line entirely.
  const TaskRef source{task.project_id, tasks.LoadOrEmpty(ctx, task).ref_task_id};
  const std::string source_name = tasks.LoadOrEmpty(ctx, source).name;
  const TaskWorkspace workspace = tasks.ExistingWorkspace(source);
  const std::string source_line = source_name.empty() ? "" : "源工程任务：" + source_name + "\n";
  const std::string dir = workspace.Dir().value_or("");
  const std::string files = FileList(workspace);
  // The limit holds for each document, so PRD and TAD together may take up 40,000 characters.
  const std::string prd = CutChars(workspace.ReadOrEmpty(DocName::kPRD), kModifyDocMaxChars);
  const std::string tad = CutChars(workspace.ReadOrEmpty(DocName::kTAD), kModifyDocMaxChars);
  // The pairs hold views, so the strings named above must live until both Render calls are done.
  const std::initializer_list<std::pair<std::string_view, std::string_view>> values = {
      {"guide", promptguide::Decode()},
      {"workspace", dir},
      {"source", source_line},
      {"files", files},
      {"prd", prd},
      {"tad", tad}};

  // The prompt is rendered around the warnings where they lie, in the room left beside them, so
  // that long warnings are not held twice as the prompt is made.
  constexpr std::string_view kPlace = "{{warnings}}";
  const std::string_view pattern = resources::kModifyChat;
  const size_t at = pattern.find(kPlace);
  // Only the template's two halves are rendered. The warnings never pass through Render, so text
  // in them that looks like a placeholder stays as it was written.
  const std::string before = Render(pattern.substr(0, at), values);
  const std::string after = Render(pattern.substr(at + kPlace.size()), values);
  std::string joined = JoinTaken(warnings, "\n", before.size() + after.size());
  const std::string_view kept = TrimmedView(joined);
  // The offset is taken while `kept` still points into the unchanged string. For two spaces, "a"
  // and a line break, lead is 2: resize cuts off the line break, then `before` replaces the two
  // spaces.
  const size_t lead = static_cast<size_t>(kept.data() - joined.data());
  joined.resize(lead + kept.size());
  joined.replace(0, lead, before);
  joined.append(after);
  return joined;
}

}  // namespace loom::corvane::autoops
