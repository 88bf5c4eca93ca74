#include "base/log/log.h"

#include <cstdio>

namespace loom::log {

void Write(Level, std::string_view message, std::span<const Field> fields, Caller) {
  std::string line(message);
  for (const Field& field : fields) {
    if (const auto* text = std::get_if<std::string>(&field.value)) {
      line += fmt::format(" {}={}", field.key, *text);
    }
  }
  fmt::print("{}\n", line);
}

void Debug(std::string_view message, Fields fields, Caller caller) {
  Write(Level::kDebug, message, fields, caller);
}

void Info(std::string_view message, Fields fields, Caller caller) {
  Write(Level::kInfo, message, fields, caller);
}

void Warn(std::string_view message, Fields fields, Caller caller) {
  Write(Level::kWarn, message, fields, caller);
}

void Error(std::string_view message, Fields fields, Caller caller) {
  Write(Level::kError, message, fields, caller);
}

void WriteFailure(Level level, const loom::Error& error, std::string_view message, Fields fields,
                  Caller caller) {
  std::vector<Field> all{{"error", error}};
  all.insert(all.end(), fields);
  Write(level, message, all, caller);
}

}  // namespace loom::log
