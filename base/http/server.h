#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/core/result.h"
#include "base/core/time.h"
#include "base/http/router.h"

namespace loom::http {

struct ServerOptions {
  std::string host;  // An IP address; empty means every interface.
  int port = 0;      // Zero takes a free port.
  // A request's head, and on a connection kept alive the next one, must arrive within the shorter
  // of `head_timeout` and `read_timeout`. After that each limit applies to a single read or write,
  // so it ends only a stalled client. Zero means no limit.
  Duration head_timeout = std::chrono::seconds(10);
  Duration read_timeout = std::chrono::seconds(15);
  Duration write_timeout = std::chrono::seconds(15);
  // Connections open at once, and those among them waiting for a whole request, whose longest
  // waiting one is dropped at either bound (see `OpenConnections`). Each is lowered to fit the
  // process's descriptor limit: all to three quarters of it, the waiting to a quarter. Zero or
  // less means no bound.
  int64_t max_conns = 8192;
  int64_t max_waiting_conns = 1024;
};

// Serves HTTP/1.1 and WebSockets. As many threads as there are cores own the sockets, each a share
// of them; each request runs on a worker pool of its socket thread that grows on demand, so a
// handler may block for as long as it needs.
class Server {
 public:
  // Listens and serves until `Shutdown`. `router` must outlive the server.
  static Result<std::unique_ptr<Server>> Start(const Router& router, const ServerOptions& options);

  // Cuts off whatever still runs and waits for the handlers and listeners to return.
  virtual ~Server() = default;

  virtual int port() const = 0;

  // Stops accepting, closes idle connections and WebSockets and lets requests in progress finish.
  // Those still running after `timeout` have their contexts cancelled, and the result is an error.
  virtual Result<void> Shutdown(Duration timeout) = 0;
};

}  // namespace loom::http
