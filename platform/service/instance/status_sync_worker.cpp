/*
 * Runs a periodic pass that lists the active instances, asks each one's cloud for the machine's
 * state and writes the status where it differs. A failure for one instance ends the work on that
 * instance alone, and the others still get their turn.
 */
#include "platform/service/instance/status_sync_worker.h"

#include "base/log/log.h"

namespace loom::platform::service {

void StatusSyncWorker::Start() {
  constexpr Duration kCheckInterval = 60s;
  // No task is started then, so Stop finds nothing running and returns without a log entry.
  if (clouds_.offers().empty()) return;
  tasks_.Every(clock_, kCheckInterval, [this](const Context& ctx) { SyncOnce(ctx); });
  log::Info("StatusSyncWorker 启动", {{"interval", kCheckInterval}});
}

void StatusSyncWorker::Stop() {
  if (tasks_.running() == 0) return;
  tasks_.Stop();
  log::Info("StatusSyncWorker 停止");
}

void StatusSyncWorker::SyncOnce(const Context& ctx) const {
  const auto instances = projects_.ListActiveInstances(ctx);
  // Without a list this pass is given up; the next one asks again.
  if (!log::ErrorIfFailed(instances, "StatusSyncWorker 查询活跃实例失败")) return;
  for (const model::Instance& instance : *instances) Sync(ctx, instance);
}

void StatusSyncWorker::Sync(const Context& ctx, const model::Instance& instance) const {
  const auto provider = clouds_.Find(instance.provider);
  if (!provider) return;
  const auto state = (*provider)->GetInstanceStatus(ctx, {instance.cloud_id, instance.region});
  if (!log::WarnIfFailed(state, "查询实例状态失败", {{"cloud_id", instance.cloud_id}})) return;

  const std::string_view status = cloud::MapProviderStatus(instance.provider, *state);
  // An empty status means that the cloud's state has no counterpart here, so the row keeps what it
  // has. An unchanged one needs neither a write nor a log entry.
  if (status.empty() || status == instance.status) return;
  log::Info("状态对账更新",
            {{"cloud_id", instance.cloud_id}, {"old", instance.status}, {"new", status}});
  // The next pass makes up for a write that fails.
  std::ignore = projects_.UpdateInstanceStatus(ctx, instance.id, instance.status, status);
}

}  // namespace loom::platform::service
