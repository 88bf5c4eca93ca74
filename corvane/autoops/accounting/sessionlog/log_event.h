#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/time.h"
#include "base/json/json.h"
#include "corvane/autoops/accounting/sessionlog/log_reader.h"
#include "corvane/autoops/accounting/tariff.h"

namespace loom::corvane::autoops {

struct RoundRef {
  std::string project_id;
  uint64_t round_id = 0;
  std::string task_id;
};
JSON_FIELDS(RoundRef, project_id, round_id, task_id);

struct LogUsage : TokenCounts {};
JSON_FIELDS(LogUsage, JSON_KEY(input, "input_tokens"), JSON_KEY(output, "output_tokens"),
            JSON_KEY(cache_read, "cache_read_tokens"),
            JSON_KEY(cache_creation, "cache_creation_tokens"));

// One thing that happened in a round of the coding agent, as dashboards show it.
struct LogEvent {
  RoundRef round;
  int64_t seq = 0;  // The same as line_no.
  int64_t line_no = 0;
  std::string kind;  // "user", "tool_result", "assistant", "thinking", "tool_use" or "system".
  std::string role;  // "user", "assistant" or "system".
  std::string text;
  std::string tool_name;
  std::string tool_input;   // The JSON of a call's input or of a result's content.
  std::string tool_use_id;  // Pairs a call with its result.
  double token_cost = 0;    // At the default prices.
  std::optional<LogUsage> usage;
  std::string raw;
  int64_t created_at = 0;  // In Unix milliseconds.
};
JSON_FIELDS(LogEvent, JSON_INLINE(round), seq, line_no, kind, role, text,
            OMIT_EMPTY(tool_name, tool_input, tool_use_id, token_cost, usage), raw, created_at);

// The events of one line, none for a line that is no known record. Texts are cut to `max_chars`
// and freed of the test playbook. Only the last event carries the record's usage. `now` stands in
// for a time that cannot be read.
std::vector<LogEvent> ParseJsonlLine(const LogLine& line, const RoundRef& round, size_t max_chars,
                                     Time now);

}  // namespace loom::corvane::autoops
