#include "platform/service/report/heartbeat_service.h"

#include <optional>

#include "base/log/log.h"
#include "platform/errors/errors.h"

namespace loom::platform::service {
namespace {

using model::Health, model::InstanceHeartbeat;

constexpr Duration kMaxClockSkew = 24h;

std::optional<std::string> KnownHealth(std::string_view word) {
  if (word == protocol::HeartbeatStatus::kOk) return Health::kHealthy;
  if (word == Health::kDegraded || word == Health::kDown) return std::string(word);
  return std::nullopt;
}

// The database's state stands in for an overall state that we do not know.
std::string HealthOf(const protocol::HeartbeatPayload& beat) {
  if (const auto health = KnownHealth(beat.status)) return *health;
  if (beat.db_status.empty()) return Health::kUnknown;
  return KnownHealth(beat.db_status).value_or(Health::kDown);
}

Time SampleTime(int64_t timestamp_ms, Time now) {
  if (timestamp_ms <= 0) return now;
  const Time reported = Time::FromUnixMilli(timestamp_ms);
  if (reported >= now - kMaxClockSkew && reported <= now + kMaxClockSkew) return reported;
  log::Warn("heartbeat timestamp out of ±24h skew, clamp to server time",
            {{"reported_ts_ms", timestamp_ms}, {"reported_at", reported}});
  return now;
}

}  // namespace

Result<InstanceHeartbeat> HeartbeatService::ReportEngineHeartbeat(
    const Context& ctx, uint64_t project_id, uint64_t instance_id,
    const protocol::HeartbeatPayload& beat) const {
  return ReportHeartbeat(ctx, {.instance_id = instance_id,
                               .project_id = project_id,
                               .status = HealthOf(beat),
                               .cpu_percent = beat.cpu_percent,
                               .mem_percent = beat.mem_percent,
                               .disk_percent = beat.disk_percent,
                               .reported_at = SampleTime(beat.timestamp, db_.Now())});
}

Result<InstanceHeartbeat> HeartbeatService::ReportHeartbeat(const Context& ctx,
                                                            InstanceHeartbeat sample) const {
  if (sample.instance_id == 0) return Fail(kErrValidation);
  // A percentage that its column cannot hold fails in the database, with the database's text.
  if (sample.reported_at.IsZero()) sample.reported_at = db_.Now();
  TRY(db_.Create(ctx, sample));
  // The answer is the row as stored, its percentages rounded to the columns' two places.
  return db_.From<InstanceHeartbeat>(ctx).Where("id = ?", sample.id).First();
}

}  // namespace loom::platform::service
