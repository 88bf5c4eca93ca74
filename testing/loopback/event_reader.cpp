/*
 * Parses server-sent events line by line from an open response. Next builds one event and the
 * other readers loop over it, so each call goes on where the last one stopped, and events that
 * Await skips are gone.
 */
#include "testing/loopback/event_reader.h"

#include <stdexcept>

#include "base/core/text.h"
#include "testing/basics/assertions.h"

namespace loom::test {

std::optional<StreamEvent> EventReader::Next() {
  std::string name;
  std::vector<std::string> data;
  while (const auto line = MUST(stream_.ReadLine())) {
    // Blank lines before any data yield no event.
    if (line->empty() && !data.empty()) {
      const std::string text = Join(data, "\n");
      return StreamEvent{.name = name, .text = text, .data = Json::ParseOrNull(text)};
    }
    // The lines "event: done", "data: 1" and "data: 2" give the name "done" and two lines of text.
    // Other fields are ignored, as are comments like ": ping".
    const auto field = SplitOnce(*line, ":");
    if (field && field->first == "event") name = TrimPrefix(field->second, " ");
    if (field && field->first == "data") data.push_back(TrimPrefix(field->second, " "));
  }
  // Data without a closing blank line is dropped.
  return std::nullopt;
}

StreamEvent EventReader::Await(std::string_view name) {
  while (auto event = Next()) {
    if (event->name == name) return std::move(*event);
  }
  throw std::runtime_error(fmt::format("the stream (HTTP {}) ended without {}", status(), name));
}

std::vector<StreamEvent> EventReader::ReadAll() {
  std::vector<StreamEvent> events;
  while (auto event = Next()) events.push_back(std::move(*event));
  return events;
}

std::vector<std::string> EventNames(const std::vector<StreamEvent>& events) {
  std::vector<std::string> names;
  for (const StreamEvent& event : events) names.push_back(event.name);
  return names;
}

}  // namespace loom::test
