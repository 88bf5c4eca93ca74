#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace loom::corvane::autoops {

// A completion condition that the agent has ticked.
struct DoneItem {
  std::string done_when;
  std::string evidence;  // A relative path, a URL or a record's id.
};
JSON_FIELDS(DoneItem, done_when, evidence);

// An agent's own claim that it has finished its task: evidence for acceptance, never a verdict.
// The acceptance check finds the round's report, if there is one, by `ctx.Get<DoneReport>()`.
struct DoneReport {
  std::string project_id;
  uint64_t round_id = 0;
  std::string task_id;
  std::string agent_id;
  std::vector<DoneItem> items;
  std::vector<std::string> artifacts;
  std::string note;
  std::string marker;
  Time at;

  // The first 50 distinct pieces of evidence and artifacts, sorted.
  std::vector<std::string> EvidenceList() const;
  std::string EvidenceJSON() const;
  // The trace left on the round's record when the report is filed.
  std::string ReasonLine() const;
  // What the acceptance prompt is told of the report.
  std::string PromptBlock() const;
};

// The text with single blanks for its runs of white space, and none at the ends.
std::string OneLine(std::string_view text);

// Says how a task round was closed: by a marker, a report (null for none), both or neither.
std::string ClosureReasonLine(std::string_view output, const DoneReport* report);

}  // namespace loom::corvane::autoops
