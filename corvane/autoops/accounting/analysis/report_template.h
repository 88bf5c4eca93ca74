// The Markdown texts of a report for which no model wrote one.
#pragma once

#include <string>
#include <vector>

#include "corvane/autoops/accounting/analysis/analysis_metrics.h"
#include "corvane/autoops/accounting/analysis/suggestions.h"

namespace loom::corvane::autoops {

// What a report is written from.
struct ReportFacts {
  AnalysisWindow window;
  AnalysisMetrics metrics;
  std::vector<ReportSuggestion> suggestions;
};

std::string BuildAnalysisContent(const ReportFacts& facts);
std::string BuildDailyContent(const ReportFacts& facts);

}  // namespace loom::corvane::autoops
