/*
 * Turns an agent's done report into text: a trace line for the round's record, a block for the
 * acceptance prompt and a line on how the round was closed. ReasonLine and EvidenceJSON draw on
 * the deduplicated EvidenceList, while PromptBlock prints the items and artifacts themselves.
 * ClosureReasonLine looks for a marker in the raw output and needs no report.
 */
#include "corvane/autoops/done_report.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/autoops/finished_marker.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kMaxEvidence = 50;

// White space is folded before the cut, so the limit counts only characters that are kept.
std::string Brief(std::string_view text, size_t chars) { return CutChars(OneLine(text), chars); }

std::string Tally(std::string_view marker, const DoneReport& report) {
  return fmt::format("marker={},agent={},items={},artifacts={}", marker, report.agent_id,
                     report.items.size(), report.artifacts.size());
}

}  // namespace

std::vector<std::string> DoneReport::EvidenceList() const {
  std::set<std::string> distinct;
  // The set drops duplicates and sorts; once it is full, later values are ignored. Items go in
  // first, so 48 distinct proofs leave room for only two new artifacts.
  const auto add = [&](std::string_view evidence) {
    if (!IsBlank(evidence) && distinct.size() < kMaxEvidence) distinct.insert(Trim(evidence));
  };
  for (const DoneItem& item : items) add(item.evidence);
  std::ranges::for_each(artifacts, add);
  return {distinct.begin(), distinct.end()};
}

std::string DoneReport::EvidenceJSON() const { return json::Encode(EvidenceList()); }

std::string DoneReport::ReasonLine() const {
  std::string line =
      fmt::format("done_report: source=tool marker={} task_id={} agent={} items={} artifacts={}",
                  marker, task_id, agent_id, items.size(), artifacts.size());
  if (!EvidenceList().empty()) line += " evidence=" + EvidenceJSON();
  if (!IsBlank(note)) line += " note=" + Brief(note, 200);
  return line;
}

std::string DoneReport::PromptBlock() const {
  std::string block = "\n\n=== 收口申报（执行侧自证，需独立核对） ===\n";
  block += fmt::format("来源: report_task_done | 标记: {} | agent: {} | 任务: {}\n", marker,
                       agent_id, task_id);
  if (items.empty()) block += "done_when 回执: （未逐条勾选）\n";
  for (size_t number = 1; const DoneItem& item : items) {
    block += fmt::format("{}) 条目: {}\n   证据: {}\n", number++, Brief(item.done_when, 200),
                         Brief(item.evidence, 300));
  }
  if (!artifacts.empty()) block += "产物清单: " + Join(artifacts, " | ") + "\n";
  if (!IsBlank(note)) block += "备注: " + Brief(note, 400) + "\n";
  return block + "请以上述证据为线索独立核对产物是否真实存在/达标，申报本身不构成通过依据。";
}

std::string OneLine(std::string_view text) { return Join(SplitWords(text), " "); }

std::string ClosureReasonLine(std::string_view output, const DoneReport* report) {
  const auto marker = DetectTaskFinished(output);
  // With both signs present, the tally names the marker found in the output, not the one that the
  // report carries.
  if (marker && report) {
    return fmt::format("closure=marker+done_report({})", Tally(*marker, *report));
  }
  if (marker) return fmt::format("closure=marker(marker={})", *marker);
  if (report) return fmt::format("closure=done_report({})", Tally(report->marker, *report));
  return fmt::format("closure=none(no marker in tail {} runes, no done report)",
                     kMarkerWindowChars);
}

}  // namespace loom::corvane::autoops
