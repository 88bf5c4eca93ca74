#pragma once

#include <cstdint>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/json/json.h"

namespace loom::corvane::ws {

struct LogHistoryPage {
  Json events = Json::Array();  // In the form in which the round's channel carries them.
  bool has_more = false;
};

// Gives a dashboard that joins late what a round's channel has already carried.
class LogHistoryProvider {
 public:
  virtual ~LogHistoryProvider() = default;

  // At most `limit` events of the round's session log, after skipping `offset` lines.
  virtual Result<LogHistoryPage> HistoryPage(const Context& ctx, std::string_view project_id,
                                             uint64_t round_id, int64_t offset, int64_t limit) = 0;
};

}  // namespace loom::corvane::ws
