#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http/client/response_stream.h"
#include "base/json/json.h"

namespace loom::test {

struct StreamEvent {
  std::string name;  // Empty for an unnamed event.
  std::string text;  // Its data lines.
  Json data;         // The same as JSON; null when it is none.
};

// Reads server-sent events as they come. A broken stream ends the test; destroying the reader is a
// client that leaves.
class EventReader {
 public:
  explicit EventReader(http::ResponseStream stream) : stream_(std::move(stream)) {}

  int status() const { return stream_.status; }
  const http::Headers& headers() const { return stream_.headers; }

  // Nothing at the end of the stream.
  std::optional<StreamEvent> Next();
  // Skips to the next event called `name`; ends the test when there is none.
  StreamEvent Await(std::string_view name);
  std::vector<StreamEvent> ReadAll();

 private:
  http::ResponseStream stream_;
};

// The names of `events`, for comparing their order.
std::vector<std::string> EventNames(const std::vector<StreamEvent>& events);

}  // namespace loom::test
