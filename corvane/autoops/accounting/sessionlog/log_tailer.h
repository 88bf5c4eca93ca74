#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/task/task_group.h"
#include "corvane/autoops/accounting/sessionlog/log_binder.h"
#include "corvane/autoops/accounting/sessionlog/log_event.h"
#include "corvane/ws/channels.h"
#include "corvane/ws/log_history.h"

namespace loom::corvane::autoops {

// Every value must be positive.
struct LogTailerConfig {
  Duration scan_interval = 5s;       // The least gap between two searches for unbound rounds.
  Duration read_interval = 1s;       // Between two passes over the active bindings.
  int64_t max_lines_per_read = 200;  // Also the most events of a history page.
  size_t max_content_len = 8000;     // In characters.
  size_t max_event_batch = 50;       // Events in one dashboard message.
  size_t ring_buffer_size = 200;     // Events remembered for each channel.
};

struct LogHistory {
  std::vector<LogEvent> events;
  int64_t total_lines = 0;  // Of the whole file.
  bool has_more = false;    // Whether the page is full.
};

// The dashboard channel that carries a round's events.
std::string RoundChannel(std::string_view project_id, uint64_t round_id);

// Shows what the coding agent does in a round: page by page on request and, once started, live on
// the round's dashboard channel. Thread-safe.
class LogTailer : public ws::LogHistoryProvider {
 public:
  LogTailer(db::Database db, Clock& clock, ws::Channels& channels, LogBinder& binder,
            LogTailerConfig config = {});

  // At most `limit` events of the round's first log, after skipping `offset` lines. A limit that is
  // not positive or too high is the highest. A full page drops the other events of its last line.
  Result<LogHistory> History(const Context& ctx, std::string_view project_id, uint64_t round_id,
                             int64_t offset, int64_t limit) const;
  Result<ws::LogHistoryPage> HistoryPage(const Context& ctx, std::string_view project_id,
                                         uint64_t round_id, int64_t offset, int64_t limit) override;

  // Ticks at every read interval.
  void Start();
  void Stop() { tasks_.Stop(); }

  // Binds running rounds when that is due, then publishes the new lines of every active binding,
  // numbered within the pass. Failures are logged and tried again. Ticks must not overlap.
  void Tick(const Context& ctx);

  // The newest events published on a channel, oldest first.
  std::vector<LogEvent> Snapshot(const std::string& channel) const;

 private:
  void EnsureActiveBindings(const Context& ctx);
  void TailBinding(const Context& ctx, const model::TaskLogBinding& binding);
  Result<std::vector<LogEvent>> TailOneFile(const Context& ctx,
                                            const model::TaskLogBinding& binding) const;
  Result<void> MarkBindingRotated(const Context& ctx, uint64_t binding_id) const;
  void Publish(const std::string& channel, const std::vector<LogEvent>& events);

  const db::Database db_;
  Clock& clock_;
  ws::Channels& channels_;
  LogBinder& binder_;
  const LogTailerConfig config_;

  // These two belong to the tick.
  Time last_bind_scan_;
  std::set<uint64_t> rotate_pending_;  // Bindings whose "rotated" could not be stored yet.

  mutable std::mutex rings_mutex_;
  std::map<std::string, std::deque<LogEvent>> rings_;
  TaskGroup tasks_{"log tailer"};
};

}  // namespace loom::corvane::autoops
