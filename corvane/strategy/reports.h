// What the analyses of a project conclude.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/core/time.h"
#include "base/json/json.h"

namespace loom::corvane::strategy {

// A list that was left out is written as null.
using Points = std::optional<std::vector<std::string>>;

// How much of an unusable answer goes into the log.
inline constexpr size_t kLoggedAnswerBytes = 200;

struct MarketAnalysis {
  std::string industry_trend;
  Points competitors;
  std::string target_market;
  std::string market_size;
  std::string growth_potential;
  Points recommendations;
};
JSON_FIELDS(MarketAnalysis, industry_trend, competitors, target_market, market_size,
            growth_potential, recommendations);

struct SWOTReport {
  Points strengths;
  Points weaknesses;
  Points opportunities;
  Points threats;
  std::string summary;
};
JSON_FIELDS(SWOTReport, strengths, weaknesses, opportunities, threats, summary);

struct StrategyResult {
  std::string vision;
  SWOTReport swot;
  MarketAnalysis market;
  Points strategic_advice;
};
JSON_FIELDS(StrategyResult, vision, swot, market, strategic_advice);

struct HealthRating {
  std::string overall;  // By the rules "healthy", "warning" or "critical".
  int64_t score = 0;    // By the rules from 0 to 100.
  Points findings;
  Points risks;
  Points suggestions;
  bool on_track = false;
};
JSON_FIELDS(HealthRating, overall, score, findings, risks, suggestions, on_track);

struct HealthReport : HealthRating {
  std::string project_id;
  Time checked_at;
};
JSON_FIELDS(HealthReport, project_id, checked_at, JSON_BASE(HealthRating));

}  // namespace loom::corvane::strategy
