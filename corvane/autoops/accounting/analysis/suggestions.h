#pragma once

#include <string>
#include <vector>

#include "corvane/autoops/accounting/analysis/analysis_metrics.h"

namespace loom::corvane::autoops {

// Above this share of the income, the cost is worth a warning.
inline constexpr double kHighCostRate = 0.8;

struct ReportSuggestion {
  std::string category;
  std::string target = "project";
  std::string title;
  std::string detail;
  std::string severity;
  std::string status = "pending";
};
JSON_FIELDS(ReportSuggestion, category, target, title, detail, severity, status);

// One suggestion for each fixed rule that the figures meet.
std::vector<ReportSuggestion> GenerateSuggestions(const AnalysisMetrics& metrics);

}  // namespace loom::corvane::autoops
