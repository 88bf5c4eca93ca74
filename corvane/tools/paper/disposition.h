#pragma once

#include <optional>
#include <string_view>

#include "base/json/json.h"
#include "corvane/connector/market/projections.h"
#include "corvane/ledger/paper/marking.h"

namespace loom::corvane::tools {

// What a settlement does about one market.
struct Disposition {
  // Settles only a market that is resolved by a named transaction and has a payout for each token.
  // Anything less is skipped, with a reason code, rather than guessed.
  static Disposition Of(const connector::market::ResolutionRow& row);
  // Of a market that the answer does not name.
  static Disposition Unanswered(std::string_view condition_id);

  Json shown;                                        // For the model.
  std::optional<paper::PaperResolution> resolution;  // Nothing for a skip.
};

}  // namespace loom::corvane::tools
