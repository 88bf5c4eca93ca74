// Lines of a session log, for this package's tests.
#pragma once

#include <string>

#include "base/json/json.h"
#include "corvane/autoops/accounting/sessionlog/log_reader.h"
#include "corvane/autoops/accounting/sessionlog/log_record.h"

namespace loom::corvane::autoops {

// Builds newline-terminated JSON session log lines, one for user text and one for an assistant's
// usage, from which tests assemble a log.
inline std::string UserLine(std::string_view text) {
  return json::Encode({{"type", "user"}, {"message", {{"content", text}}}}) + "\n";
}

inline std::string UsageLine(const RawUsage& usage) {
  return json::Encode({{"type", "assistant"}, {"message", {{"content", "好"}, {"usage", usage}}}}) +
         "\n";
}

// The text alone fills kMaxLineBytes, so the JSON around it takes the line past the limit.
inline std::string OverlongLine() { return UserLine(std::string(LogReader::kMaxLineBytes, 'x')); }

}  // namespace loom::corvane::autoops
