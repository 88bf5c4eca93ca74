#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/db/database.h"

namespace loom::corvane::autoops {

// How an agent did over its latest rounds.
struct TrustStats {
  double success_rate = 0;  // From 0 to 1.
  int64_t violation_count = 0;
  std::string agent_id;
};

struct TrustScore {
  int64_t score = 0;
  std::string suggested_autonomy;  // A model::AutonomyLevel.
};

// Moves the agent's trust score and level by `stats`, creating its profile when it has none.
Result<TrustScore> UpdateTrustScore(const Context& ctx, const db::Database& db,
                                    std::string_view project_id, const TrustStats& stats);

}  // namespace loom::corvane::autoops
