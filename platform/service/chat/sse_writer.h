#pragma once

#include "base/core/result.h"
#include "base/json/json.h"

namespace loom::platform::service {

inline constexpr std::string_view kErrorEvent = "error";

// The browser's end of one chat turn. That the browser has gone shows in the turn's context.
class SSEWriter {
 public:
  virtual ~SSEWriter() = default;

  // An empty name is left out.
  virtual void WriteEvent(std::string_view name, const Json& data) = 0;
  // Passes on a piece of another event stream.
  virtual Result<void> Relay(std::string_view bytes) = 0;

  // Closes the turn with an "error" event, unless that has been done.
  void Fail(std::string_view text) {
    if (!std::exchange(failed_, true)) WriteEvent(kErrorEvent, {{"error", text}});
  }

 private:
  bool failed_ = false;
};

}  // namespace loom::platform::service
