#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace loom::corvane::autoops {

// What the acceptance judge said of a task's output.
struct Judgement {
  std::string verdict;  // A model::AcceptanceStatus.
  double score = 0;
  std::string report;
  std::vector<std::string> reasons;
};
JSON_FIELDS(Judgement, verdict, score, report, reasons);

// Reads the JSON that was asked for, or else the keywords of a prose answer. An answer that yields
// neither is a "redo", never a pass.
Judgement ParseJudgement(std::string_view answer);

}  // namespace loom::corvane::autoops
