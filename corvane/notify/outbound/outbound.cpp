#include "corvane/notify/outbound/outbound.h"

#include <utility>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/notify/outbound/flow_jobs.h"

namespace loom::corvane::notify {
namespace {

constexpr Duration kDrainWindow = 5s;
constexpr Duration kExitLimit = 1s;

Job ProjectJob(std::string_view project_id, std::string_view title, std::string_view content,
               std::vector<std::string> channels, bool weighed) {
  return {.source = "autoops",
          .project_id = std::string(project_id),
          .ref_id = std::string(project_id),
          .ref_url = fmt::format("/project/{}/autoops/human", project_id),
          .title = std::string(title),
          .content = std::string(content),
          .channels = std::move(channels),
          .weighed = weighed};
}

}  // namespace

Outbound::Outbound(Inbox inbox, connector::Registry& registry, Clock& clock, Config config)
    : inbox_(std::move(inbox)),
      config_(Normalized(std::move(config))),
      queue_(static_cast<size_t>(config_.queue_size)),
      dispatcher_(registry, clock, config_) {}

Result<void> Outbound::SendNotification(const Context& ctx, std::string_view project_id,
                                        std::string_view title, std::string_view content,
                                        std::vector<std::string> channels) {
  return Emit(ctx, ProjectJob(project_id, title, content, std::move(channels), false));
}

Result<void> Outbound::RelayNotification(const Context& ctx, std::string_view project_id,
                                         std::string_view title, std::string_view content,
                                         std::vector<std::string> channels) {
  return Emit(ctx, ProjectJob(project_id, title, content, std::move(channels), true));
}

Result<void> Outbound::NotifyComplianceBlock(const Context& ctx,
                                             const model::ComplianceLog& entry) {
  return Emit(ctx, ComplianceBlockJob(entry));
}

Result<void> Outbound::PushOfflineTask(const Context& ctx, const model::OfflineTask& task) {
  return Emit(ctx, OfflineTaskJob(task));
}

void Outbound::ReplyInThread(std::string_view thread_id, std::string_view content) const {
  log::Info("notify: ReplyInThread 未接入（依赖 telegram/feishu 入向会话，另案处理）",
            {{"thread_id", thread_id}, {"content_len", content.size()}});
}

Result<void> Outbound::Emit(const Context& ctx, Job job) {
  if (IsBlank(job.title)) return Error(kErrDispatchEmptyTitle);
  job.notification_id = TRY(inbox_.Record(ctx, job));

  if (!config_.enabled) {
    log::Debug("notify: outbound disabled by config, in-app record only",
               {{"source", job.source}, {"ref_id", job.ref_id}});
    return Error(kErrDispatchDisabled);
  }
  // Handed over whole, so that a long content is not held twice; what the logs name is kept.
  const std::string source = job.source;
  const std::string title = job.title;
  if (queue_.TrySend(std::move(job))) return {};
  if (queue_.closed()) {
    log::Warn("notify: outbound shutting down, drop dispatch",
              {{"source", source}, {"title", title}});
    return Error(kErrDispatchClosed);
  }
  log::Warn("notify: dispatch queue full, outbound dropped (in-app record kept)",
            {{"queue_size", queue_.capacity()}, {"source", source}, {"title", title}});
  return Error(kErrDispatchQueueFull);
}

void Outbound::Start() {
  worker_.Spawn([this](const Context& ctx) { Deliver(ctx); });
}

void Outbound::Deliver(const Context& ctx) {
  while (const auto job = queue_.Receive(running_.context())) {
    dispatcher_.Dispatch(ctx, running_.context(), *job);
  }
  if (const size_t dropped = queue_.size(); dropped > 0) {
    log::Warn("notify: drain window exceeded, outbound tasks dropped", {{"dropped", dropped}});
  }
}

void Outbound::Stop() {
  queue_.Close();
  running_.Cancel();
  if (!worker_.Wait(Context::Background().WithTimeout(kDrainWindow))) {
    log::Warn("notify: outbound worker did not exit within drain window");
  }
  worker_.Stop(kExitLimit);
}

}  // namespace loom::corvane::notify
