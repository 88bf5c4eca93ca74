/*
 * Turns one line of a session log into the events that dashboards show. ParseJsonlLine decodes the
 * record and EventsOf picks a builder by its type; the builders fill in what differs between
 * events, such as kind, text, tool fields and usage. ParseJsonlLine then stamps round, line
 * number, time and raw line on each event, and cuts and scrubs the texts, so the builders pass
 * them on in full.
 */
#include "corvane/autoops/accounting/sessionlog/log_event.h"

#include "base/core/utf8.h"
#include "corvane/autoops/accounting/sessionlog/log_record.h"
#include "corvane/autoops/playbook.h"

namespace loom::corvane::autoops {
namespace {

// RFC 3339, or the same with an offset that has no colon.
std::optional<Time> ParseTimestamp(std::string text) {
  constexpr size_t kOffsetLength = std::string_view("+0800").size();
  if (text.size() > kOffsetLength) {
    // In "1970-01-01T08:00:01.250+0800" the fifth character from the end is the sign, so a colon
    // goes in before the last two digits. With "+08:00" that character is a digit, and the text
    // stays as it is. The length check keeps the index from wrapping below zero.
    const char sign = text[text.size() - kOffsetLength];
    if (sign == '+' || sign == '-') text.insert(text.size() - 2, ":");
  }
  const auto time = Time::ParseRfc3339(text);
  return time ? std::optional(*time) : std::nullopt;
}

// A JSON string loses its quotes and escapes; any other value, such as an array of blocks or null,
// is shown as its JSON text.
std::string ExtractStringFromJson(const RawJson& value) {
  return value.text().starts_with('"') ? value.Parse().String() : value.text();
}

std::vector<LogEvent> UserEvents(const RawMessage& message) {
  std::vector<LogEvent> events;
  for (const RawBlock& block : ParseContentBlocks(message.content)) {
    if (block.type == "text") {
      events.push_back({.kind = "user", .role = "user", .text = block.text});
    } else if (block.type == "tool_result") {
      events.push_back({.kind = "tool_result",
                        .role = "user",
                        .text = ExtractStringFromJson(block.content),
                        .tool_input = block.content.text(),
                        .tool_use_id = block.tool_use_id});
    }
  }
  return events;
}

std::vector<LogEvent> AssistantEvents(const RawMessage& message) {
  std::vector<LogEvent> events;
  for (const RawBlock& block : ParseContentBlocks(message.content)) {
    if (block.type == "text") {
      events.push_back({.kind = "assistant", .role = "assistant", .text = block.text});
    } else if (block.type == "thinking") {
      events.push_back({.kind = "thinking", .role = "assistant", .text = block.thinking});
    } else if (block.type == "tool_use") {
      events.push_back({.kind = "tool_use",
                        .role = "assistant",
                        .tool_name = block.name,
                        .tool_input = block.input.text(),
                        .tool_use_id = block.id});
    }
  }
  // Put on one event only, so that a sum of token_cost over the events counts a reply once. A
  // reply with no block shown has no event to carry its usage.
  if (message.usage && !events.empty()) {
    const TokenCounts tokens{.input = message.usage->input_tokens,
                             .output = message.usage->output_tokens,
                             .cache_read = message.usage->cache_read_input_tokens,
                             .cache_creation = message.usage->cache_creation_input_tokens};
    events.back().usage = LogUsage{tokens};
    events.back().token_cost = CostOf(tokens, kDefaultUnitPrice);
  }
  return events;
}

std::vector<LogEvent> EventsOf(const RawRecord& record) {
  if (record.type == "user") return UserEvents(record.message);
  if (record.type == "assistant") return AssistantEvents(record.message);
  if (record.type == "summary") {
    return {{.kind = "system", .role = "system", .text = record.message.summary}};
  }
  return {};
}

}  // namespace

std::vector<LogEvent> ParseJsonlLine(const LogLine& line, const RoundRef& round, size_t max_chars,
                                     Time now) {
  const auto record = json::Decode<RawRecord>(line.text);
  // An empty line, or one cut off in the middle of its JSON, gives no events and no error.
  if (!record) return {};

  const auto shown = [&](std::string_view text) {
    // The cut counts characters with the playbook still in the text, so the result may be shorter
    // than `max_chars`.
    return ScrubTestPlaybook(CutChars(text, max_chars, "..."));
  };
  const std::string raw = shown(line.text);
  const int64_t created_at = ParseTimestamp(record->timestamp).value_or(now).UnixMilli();

  std::vector<LogEvent> events = EventsOf(*record);
  for (LogEvent& event : events) {
    event.round = round;
    // Events of one line share their number, so only their place in the vector gives the order
    // among them.
    event.seq = event.line_no = line.number;
    event.text = shown(event.text);
    event.tool_input = shown(event.tool_input);
    event.raw = raw;
    event.created_at = created_at;
  }
  return events;
}

}  // namespace loom::corvane::autoops
