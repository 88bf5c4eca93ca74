#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/http/wire/headers.h"

namespace loom::http {

class WebSocketListener;
struct WebSocketOptions;

// The connection behind one request, as the thread that runs the handler sees it. Every call
// blocks until it is done, the client stalls beyond the server's limit or the connection breaks.
class Transport {
 public:
  virtual ~Transport() = default;

  // The next piece of the request body; empty at its end.
  virtual Result<std::string> ReadBody() = 0;

  // Begins an answer that is sent piecemeal: chunked, unless `headers` hold a Content-Length.
  virtual Result<void> WriteHead(int status, const Headers& headers) = 0;
  virtual Result<void> WriteBody(std::string_view bytes) = 0;
  // Ends the connection once the handler has returned, where a begun answer stands and without its
  // end, so that the client cannot take what it has for the whole answer.
  virtual void Cut() = 0;

  // Has the connection turned into a WebSocket once the handler has returned.
  virtual void UpgradeAfterwards(const WebSocketOptions& options,
                                 std::shared_ptr<WebSocketListener> listener) = 0;
};

}  // namespace loom::http
