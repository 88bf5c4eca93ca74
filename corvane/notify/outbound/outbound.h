#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/task/queue.h"
#include "base/task/task_group.h"
#include "corvane/model/flow_request.h"
#include "corvane/notify/notification_sender.h"
#include "corvane/notify/outbound/config.h"
#include "corvane/notify/outbound/dispatcher.h"
#include "corvane/notify/outbound/inbox.h"
#include "corvane/notify/outbound/job.h"

namespace loom::corvane::notify {

// After all but the first of these, the in-app record has been written.
inline constexpr Sentinel kErrDispatchEmptyTitle{"通知标题为空，未发送"};
inline constexpr Sentinel kErrDispatchDisabled{"外发通道未启用（仅站内留底，未出网）"};
inline constexpr Sentinel kErrDispatchClosed{"外发器正在收尾，本次外发被丢弃（站内留底已落）"};
inline constexpr Sentinel kErrDispatchQueueFull{"外发队列已满，本次外发被丢弃（站内留底已落）"};

// The engine's one road for telling people things. Each notification is recorded in the app at
// once, and then queued for delivery through the connectors. What the engine says of its own is
// recorded however full its project is; a caller's message whose record would take its project
// past its room is refused, and neither recorded nor delivered. Thread-safe.
class Outbound final : public NotificationSender {
 public:
  Outbound(Inbox inbox, connector::Registry& registry, Clock& clock, Config config);
  ~Outbound() override { Stop(); }

  Result<void> SendNotification(const Context& ctx, std::string_view project_id,
                                std::string_view title, std::string_view content,
                                std::vector<std::string> channels) override;
  Result<void> RelayNotification(const Context& ctx, std::string_view project_id,
                                 std::string_view title, std::string_view content,
                                 std::vector<std::string> channels) override;

  // For the flow services.
  Result<void> NotifyComplianceBlock(const Context& ctx, const model::ComplianceLog& entry);
  Result<void> PushOfflineTask(const Context& ctx, const model::OfflineTask& task);
  // Only logs: no connector keeps the threads of its conversations.
  void ReplyInThread(std::string_view thread_id, std::string_view content) const;

  // Begins to deliver, one job at a time.
  void Start();
  // From now on notifications are only recorded. An attempt under way gets a few seconds to end;
  // what is still queued is not delivered.
  void Stop();

 private:
  Result<void> Emit(const Context& ctx, Job job);
  void Deliver(const Context& ctx);

  const Inbox inbox_;
  const Config config_;
  Queue<Job> queue_;
  Dispatcher dispatcher_;
  const Canceller running_;
  TaskGroup worker_{"outbound notifications"};
};

}  // namespace loom::corvane::notify
