#include "base/log/format.h"

#include <algorithm>
#include <array>

#include "base/core/text.h"
#include "base/json/json.h"

namespace loom::log {
namespace {

struct LevelNames {
  std::string_view name;
  std::string_view tag;
};

// In the order of Level.
constexpr auto kLevels = std::to_array<LevelNames>({
    {"trace", "TRC"},
    {"debug", "DBG"},
    {"info", "INF"},
    {"warn", "WRN"},
    {"error", "ERR"},
    {"fatal", "FTL"},
    {"panic", "PNC"},
    {"disabled", "OFF"},
});

std::string FormatCaller(const Caller& caller) {
  return fmt::format("{}:{}", caller.file_name(), caller.line());
}

struct ToText {
  std::string operator()(const auto& scalar) const { return fmt::to_string(scalar); }
  std::string operator()(Duration duration) const { return FormatDuration(duration); }
  std::string operator()(const std::vector<std::string>& texts) const { return FormatList(texts); }
};

struct ToJson {
  Json operator()(const auto& value) const { return value; }
  Json operator()(Duration duration) const {
    return std::chrono::duration<double, std::milli>(duration).count();
  }
};

// Outside text must not be able to forge a line or to steer the terminal.
bool HasControl(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char byte) { return byte < ' ' || byte == 0x7f; });
}

// The record's time to the second, formatted once for all the records of that second on this
// thread: reading the local zone takes a lock that every logging thread would otherwise share.
const std::string& TimeText(Time time) {
  thread_local int64_t second = 0;
  thread_local std::string text;
  if (text.empty() || second != time.Unix()) {
    text = time.Rfc3339();
    second = time.Unix();
  }
  return text;
}

}  // namespace

std::string_view LevelName(Level level) { return kLevels[static_cast<size_t>(level)].name; }

std::string FormatValue(const Field::Value& value) { return std::visit(ToText(), value); }

std::string JsonLine(const Record& record) {
  Json line{{"level", LevelName(record.level)},
            {"time", TimeText(record.time)},
            {"caller", FormatCaller(record.caller)},
            {"message", record.message}};
  for (const Field& field : record.fields) {
    line.Set(line.Has(field.key) ? field.key + '_' : field.key, std::visit(ToJson(), field.value));
  }
  return line.Encode() + '\n';
}

std::string ConsoleLine(const Record& record, ShowCaller show_caller) {
  std::string line =
      fmt::format("{} {} ", TimeText(record.time), kLevels[static_cast<size_t>(record.level)].tag);
  if (show_caller == ShowCaller::kYes) line += FormatCaller(record.caller) + " > ";
  line += HasControl(record.message) ? Quote(record.message) : std::string(record.message);
  for (const Field& field : record.fields) {
    const std::string text = FormatValue(field.value);
    const bool plain = !HasControl(text) && !ContainsAny(text, {" ", "\""});
    line += fmt::format(" {}={}", field.key, plain ? text : Quote(text));
  }
  return line + '\n';
}

}  // namespace loom::log
