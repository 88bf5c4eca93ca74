#pragma once

#include <memory>
#include <optional>

#include "base/core/clock.h"
#include "base/core/result.h"
#include "base/http/server.h"
#include "platform/app/api.h"
#include "platform/app/services.h"
#include "platform/config/config.h"
#include "platform/handler/web/web_handler.h"

namespace loom::platform::app {

// The running platform: its database, services, handlers and listeners.
class Application {
 public:
  // Connects, migrates, builds every component and opens the listeners. The error is an AppError
  // whose message names the step that failed. `clock` must outlive the application.
  static Result<std::unique_ptr<Application>> Start(config::Config config, Clock& clock,
                                                    Surroundings surroundings = {});

  // Gives cloud runs a few seconds, then lets requests in progress finish within
  // server.shutdown_timeout. Destruction alone cuts them.
  void Shutdown();

  Services& services() { return *services_; }
  const http::Router& router() const { return api_->router(); }
  int port() const { return api_server_->port(); }

 private:
  explicit Application(config::Config config) : config_(std::move(config)) {}

  Result<void> BuildServices(Clock& clock, Surroundings surroundings);
  void StartBackgroundWork();
  Result<void> ServeApi();
  Result<void> ServeWebFiles();

  const config::Config config_;
  std::unique_ptr<Services> services_;
  std::optional<Api> api_;
  std::optional<handler::WebHandler> web_;
  std::unique_ptr<http::Server> api_server_;
  std::unique_ptr<http::Server> web_server_;
};

}  // namespace loom::platform::app
