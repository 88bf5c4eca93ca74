#pragma once

#include <memory>

#include "base/core/clock.h"
#include "base/core/result.h"
#include "base/db/database.h"
#include "base/http/server.h"
#include "corvane/app/wiring/phase.h"
#include "corvane/config/config.h"

namespace loom::corvane::handler {
class Surface;
}

namespace loom::corvane::app {

// The whole engine. Construction builds every component and starts the background work; requests
// are accepted from Serve on. For one thread.
class Engine {
 public:
  // `db` comes from OpenStorage, and is closed at the shutdown. `clock` must outlive the engine.
  Engine(config::Config config, db::Database db, Clock& clock);
  ~Engine();

  // Listens at `server.host`, or on every address where it is empty, and gives the port.
  Result<int> Serve();

  // Stops the components in order, then the server, then closes the database. Harmless to repeat.
  void Shutdown();

  const wiring::Phases& phases() const { return phases_; }
  const http::Router& router() const;

 private:
  wiring::Phases phases_;
  std::unique_ptr<handler::Surface> surface_;
  std::unique_ptr<http::Server> server_;
  bool shut_down_ = false;
};

}  // namespace loom::corvane::app
