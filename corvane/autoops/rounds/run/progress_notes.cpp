#include "corvane/autoops/rounds/run/progress_notes.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/autoops/finished_marker.h"
#include "corvane/autoops/playbook.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kExcerptBytes = 2000;
constexpr size_t kSummaryLines = 10;

std::string WithoutMiddle(const std::string& output) {
  if (output.size() <= 2 * kExcerptBytes) return output;
  return CutBytes(output, kExcerptBytes) + "\n...（中间省略）...\n" +
         TailBytes(output, kExcerptBytes);
}

std::string ExtractSummary(const std::string& output) {
  if (output.empty()) return "（本轮无输出）";
  const std::vector<std::string> lines = Split(WithoutMiddle(output), "\n");
  const std::string end = Join(std::span(lines).last(std::min(lines.size(), kSummaryLines)), "\n");
  if (DetectTaskFinished(output)) return "（本轮已完成）\n" + end;
  return fmt::format("（本轮未完成）\n{}\n\n## 未完成点提示\n{}", end, end);
}

}  // namespace

void NoteOutput(std::string_view output, TaskProgress& progress) {
  const std::string clean = ScrubTestPlaybook(RepairUtf8(output, ""));
  progress.task_summary = ExtractSummary(clean);
  if (!clean.empty()) progress.progress_text = TailBytes(clean, kExcerptBytes);
}

}  // namespace loom::corvane::autoops
