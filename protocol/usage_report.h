#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/core/time.h"
#include "base/json/json.h"

namespace loom::protocol {

// The tokens that one role used for one task in one round.
struct PlatformReportItem {
  std::string task_id;
  std::string round_id;  // In decimal; "0" outside a round.
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  std::string role_id;
  bool estimated = false;  // Some of the counts were not measured.
};
JSON_FIELDS(PlatformReportItem, task_id, round_id, input_tokens, output_tokens, cache_read_tokens,
            role_id, OMIT_EMPTY(estimated));

// The largest project id that a usage report carries: the report's contract holds a project id in
// 32 bits, so a project above it could run but never be billed.
inline constexpr uint64_t kMaxReportedProjectID = std::numeric_limits<uint32_t>::max();

// An engine's report of token usage, for which the platform debits the project's wallet. The
// platform settles each `report_id` once and answers a repeated one with success.
struct PlatformReportRequest {
  uint64_t project_id = 0;
  std::string report_id;
  Time report_from;
  Time report_to;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  std::vector<PlatformReportItem> items;
};
JSON_FIELDS(PlatformReportRequest, project_id, report_id, report_from, report_to, input_tokens,
            output_tokens, cache_read_tokens, OMIT_EMPTY(items));

}  // namespace loom::protocol
