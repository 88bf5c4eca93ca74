#pragma once

#include <string>
#include <utility>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "corvane/handler/handler.h"
#include "corvane/ws/hub.h"

namespace loom::corvane::handler {

struct HealthOptions {
  std::string version;
  Time started_at;
  bool multi_project = false;  // Also count the hosted projects.
};

// GET /health, open to anyone. With the database down it answers 503, without the envelope.
class HealthHandler {
 public:
  HealthHandler(HealthOptions options, db::Database db, const ws::Hub& hub, Clock& clock)
      : options_(std::move(options)), db_(std::move(db)), hub_(hub), clock_(clock) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Check(Request& request);
  std::optional<int64_t> CountHostedProjects(const Context& ctx) const;

  const HealthOptions options_;
  const db::Database db_;
  const ws::Hub& hub_;
  Clock& clock_;
};

}  // namespace loom::corvane::handler
