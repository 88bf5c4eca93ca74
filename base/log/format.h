// The two written forms of a record. Each is exactly one line, whatever the record holds.
#pragma once

#include <string>
#include <string_view>

#include "base/log/sink.h"

namespace loom::log {

// "trace" to "panic", and "disabled".
std::string_view LevelName(Level level);

// A value as plain text; a duration reads "1.5s".
std::string FormatValue(const Field::Value& value);

// Durations are milliseconds. A field whose key is taken gets a trailing underscore.
std::string JsonLine(const Record& record);

enum class ShowCaller { kNo, kYes };

// `2025-01-02T15:04:05+08:00 WRN round failed project_id=7 error="no such task"`
std::string ConsoleLine(const Record& record, ShowCaller show_caller);

// Writes to standard output at once and in one piece.
void PrintLine(std::string_view line);

}  // namespace loom::log
