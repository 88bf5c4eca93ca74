/*
 * Answers the health probe from a database ping, the hub's connection counts and, on a
 * multi-project host, the number of active grants. The structs here fix the shape of the JSON, and
 * Check fills them in. The ping decides the status first, and grants are counted only once it has
 * succeeded.
 */
#include "corvane/handler/health/health_handler.h"

#include "base/log/log.h"
#include "corvane/model/project_grant.h"
#include "protocol/heartbeat.h"

namespace loom::corvane::handler {
namespace {

using protocol::DatabaseStatus;
using protocol::HeartbeatStatus;

struct WSHealth {
  int64_t total_connections = 0;
  int64_t frontend_conns = 0;
  int64_t platform_conns = 0;
};
JSON_FIELDS(WSHealth, total_connections, frontend_conns, platform_conns);

struct HealthComponents {
  std::string database;
  std::string agent = "not_ready";
  WSHealth websocket;
  // Empty on a single-project host or when the count failed, and the key is then left out. A count
  // of 0 is still sent.
  std::optional<int64_t> hosted_projects;
};
JSON_FIELDS(HealthComponents, database, agent, websocket, OMIT_EMPTY(hosted_projects));

struct HealthResponse {
  std::string status;
  int64_t timestamp = 0;
  std::string version;
  std::string uptime;
  HealthComponents components;
};
JSON_FIELDS(HealthResponse, status, timestamp, version, uptime, components);

// The total is summed from the same two readings, so it agrees with its parts even while clients
// come and go.
WSHealth CountConnections(const ws::Hub& hub) {
  const int64_t frontend = hub.ClientCountByType(ws::ClientType::kFrontend);
  const int64_t platform = hub.ClientCountByType(ws::ClientType::kPlatform);
  return {frontend + platform, frontend, platform};
}

}  // namespace

void HealthHandler::BindRoutes(const RouteGroups& groups) {
  groups.public_root.Group("", this).Get("/health", &HealthHandler::Check);
}

Result<Reply> HealthHandler::Check(Request& request) {
  const Time now = clock_.Now();
  // A failed ping is logged and becomes a status, not an error, so the probe still gets a full
  // body.
  const bool up =
      log::ErrorIfFailed(db_.HealthCheck(request.context()), "health check: database ping failed");
  HealthResponse health{.status = up ? HeartbeatStatus::kOk : HeartbeatStatus::kDegraded,
                        .timestamp = now.UnixMilli(),
                        .version = options_.version,
                        .uptime = protocol::FormatUptime(now - options_.started_at),
                        .components = {.database = up ? DatabaseStatus::kOk : DatabaseStatus::kDown,
                                       .websocket = CountConnections(hub_)}};
  // Leaves before the count, which would only query a database that is known to be down.
  if (!up) return http::JsonReply(http::kStatusServiceUnavailable, health);
  if (options_.multi_project) {
    health.components.hosted_projects = CountHostedProjects(request.context());
  }
  return Ok(health);
}

std::optional<int64_t> HealthHandler::CountHostedProjects(const Context& ctx) const {
  const auto count =
      db_.From<model::ProjectGrant>(ctx).Where("status = ?", model::GrantStatus::kActive).Count();
  // A failed count drops the figure and leaves the answer at 200, since the ping has already
  // succeeded.
  return count ? std::optional(*count) : std::nullopt;
}

}  // namespace loom::corvane::handler
