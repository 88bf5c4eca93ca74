/*
 * Runs a periodic beat that measures the process, its machine and its database, and posts the
 * result to the platform as a signed report. Start hands Beat to the task group, and each run goes
 * through Observe, which fills the payload, and then Send. One deadline covers both steps, with a
 * shorter one inside it for the database. A database failure changes what is reported but does not
 * keep the report from going out.
 */
#include "corvane/service/platformlink/heartbeat.h"

#include <utility>

#include "base/log/log.h"
#include "corvane/model/task_queue.h"
#include "corvane/repository/task_queue.h"
#include "corvane/service/platformlink/signed_report.h"

namespace loom::corvane::platformlink {
namespace {

using protocol::HeartbeatPayload;

constexpr Duration kDefaultInterval = 30s;
// Covers the observation and the sending together. It is shorter than the default interval, so at
// that pace a beat's deadline passes before the next beat is due.
constexpr Duration kBeatTimeout = 10s;
// Part of the beat's time, so that a database that hangs leaves enough to report it.
constexpr Duration kDatabaseTimeout = 4s;

}  // namespace

HeartbeatService::HeartbeatService(config::PlatformConfig config, db::Database db,
                                   const ws::Hub& hub, Clock& clock, Time started_at)
    : config_(std::move(config)),
      db_(std::move(db)),
      hub_(hub),
      clock_(clock),
      started_at_(started_at) {}

// Without a project id it returns before running_ is set, so a later Stop has nothing to log.
void HeartbeatService::Start() {
  if (config_.project_id.empty()) {
    log::Warn(
        "heartbeat: platform.project_id 为空（多项目宿主模式），心跳不启动；逐项目心跳归 FIX-007");
    return;
  }
  // Zero or a negative interval counts as unset and gives 30s.
  const Duration interval =
      config_.heartbeat_interval > 0s ? config_.heartbeat_interval : kDefaultInterval;
  log::Info("heartbeat service started",
            {{"interval", interval}, {"callback_url", config_.callback_url}});
  running_ = tasks_.Every(
      clock_, interval, [this](const Context& ctx) { Beat(ctx); }, TaskGroup::FirstRun::kAtOnce);
}

void HeartbeatService::Stop() {
  tasks_.Stop();
  // The flag is cleared as it is read, so a repeated Stop, or one without a successful Start, logs
  // nothing.
  if (std::exchange(running_, false)) log::Info("heartbeat service stopped");
}

void HeartbeatService::Beat(const Context& ctx) {
  const Context beat = ctx.WithTimeout(kBeatTimeout);
  const HeartbeatPayload payload = Observe(beat);
  // This asks the outer context, not the beat's own: once the service is being cancelled nothing
  // more is sent. A beat that has used up its own time still reaches Send, which logs the failure.
  if (!ctx.Done()) Send(beat, payload);
}

HeartbeatPayload HeartbeatService::Observe(const Context& ctx) {
  const Time now = clock_.Now();
  const ResourceMetrics metrics = metrics_.Collect();
  HeartbeatPayload payload{.project_id = config_.project_id,
                           .status = protocol::HeartbeatStatus::kOk,
                           .timestamp = now.UnixMilli(),
                           .version = "dev",
                           .uptime = protocol::FormatUptime(now - started_at_),
                           .db_status = protocol::DatabaseStatus::kOk,
                           .ws_conns = hub_.ClientCount(),
                           .cpu_percent = metrics.cpu_percent,
                           .mem_percent = metrics.mem_percent,
                           .disk_percent = metrics.disk_percent,
                           .threads = metrics.threads};
  // Comes last because it overwrites the two healthy states set above and fills in the task
  // counts. With 4s of the beat's 10s spent here at most, about 6s remain for the request.
  ObserveDatabase(ctx.WithTimeout(kDatabaseTimeout), payload);
  return payload;
}

// The counts are read only after the health check succeeds. A count that fails by itself becomes 0
// and leaves the status healthy, but one that runs into the deadline makes the final check fail,
// and the database is reported as down.
void HeartbeatService::ObserveDatabase(const Context& ctx, HeartbeatPayload& payload) const {
  Result<void> health = db_.HealthCheck(ctx);
  if (health) {
    using Status = model::QueuedTaskStatus;
    const repository::TaskQueueRepository queue(db_);
    payload.pending_tasks = queue.CountByStatus(ctx, Status::kPending).value_or(0);
    payload.running_tasks = queue.CountByStatus(ctx, Status::kRunning).value_or(0);
    health = ctx.Check();  // A count may fail, but not hang.
  }
  // Cancellation says that the service is stopping, not that the database is ill, so it must not
  // degrade the payload.
  if (health || health.error().Is(ErrorKind::kCancelled)) return;
  log::Error("heartbeat: database unhealthy", {{"error", health.error()}});
  payload.status = protocol::HeartbeatStatus::kDegraded;
  payload.db_status = protocol::DatabaseStatus::kDown;
}

// Tells three failures apart in the log: a request that could not be built, one that got no
// answer, and an answer with an error status. The clock is read again for the signature, so its
// time can be later than the payload's timestamp by as long as the observation took.
void HeartbeatService::Send(const Context& ctx, const HeartbeatPayload& payload) const {
  auto request = SignedReport(config_.callback_url, config_.project_id, config_.hmac_secret,
                              payload, clock_.Now());
  if (!log::ErrorIfFailed(request, "heartbeat: create request failed")) return;
  const auto answer = client_.Open(ctx, std::move(*request));
  if (!answer) {
    log::Warn("heartbeat: report failed",
              {{"error", answer.error()}, {"url", config_.callback_url}});
  } else if (!answer->ok()) {
    log::Warn("heartbeat: platform returned error status", {{"status", answer->status}});
  } else {
    log::Debug("heartbeat: reported",
               {{"project_id", config_.project_id}, {"pending", payload.pending_tasks}});
  }
}

}  // namespace loom::corvane::platformlink
