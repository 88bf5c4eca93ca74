/*
 * Reads session logs in two ways. A history request pages through the round's bound file from its
 * start and stores nothing. A tick binds running rounds when a search is due, then reads active
 * bindings from their stored offsets, saves the new offsets, sends the events to the round's
 * channel and keeps the newest in a ring for Snapshot. Ticks share last_bind_scan_ and
 * rotate_pending_ without a lock, while a mutex guards the rings.
 */
#include "corvane/autoops/accounting/sessionlog/log_tailer.h"

#include <algorithm>
#include <iterator>

#include "base/log/log.h"

namespace loom::corvane::autoops {
namespace {

using model::LogBindingStatus;
using model::TaskLogBinding;

RoundRef RoundOf(const TaskLogBinding& binding) {
  return {binding.project_id, binding.round_id, binding.task_id};
}

}  // namespace

// Project 7 and round 1 give "autoops:7:1". The name is also the key of the ring, so Snapshot
// needs exactly this string.
std::string RoundChannel(std::string_view project_id, uint64_t round_id) {
  return fmt::format("autoops:{}:{}", project_id, round_id);
}

LogTailer::LogTailer(db::Database db, Clock& clock, ws::Channels& channels, LogBinder& binder,
                     LogTailerConfig config)
    : db_(std::move(db)), clock_(clock), channels_(channels), binder_(binder), config_(config) {}

Result<LogHistory> LogTailer::History(const Context& ctx, std::string_view project_id,
                                      uint64_t round_id, int64_t offset, int64_t limit) const {
  if (limit <= 0 || limit > config_.max_lines_per_read) limit = config_.max_lines_per_read;
  const auto binding = TRY(db_.From<TaskLogBinding>(ctx)
                               .Where("project_id = ? AND round_id = ?", project_id, round_id)
                               .First(),
                           "no binding for round {}", round_id);
  auto reader =
      TRY(LogReader::Open(binder_.projects_dir(), binding.source_path), "open source file");

  LogHistory history;
  // A read error ends the loop like the end of the file, and the page keeps what it has.
  while (const auto line = reader.Next().value_or(std::nullopt)) {
    history.total_lines = line->number;
    // A full page does not end the loop, as total_lines must still count the rest. The offset
    // skips lines but the limit counts events, so a line without events uses up none of the limit.
    if (line->number <= offset || history.has_more) continue;
    for (auto& event :
         ParseJsonlLine(*line, RoundOf(binding), config_.max_content_len, clock_.Now())) {
      history.events.push_back(std::move(event));
      history.has_more = std::ssize(history.events) == limit;
      if (history.has_more) break;
    }
  }
  return history;
}

Result<ws::LogHistoryPage> LogTailer::HistoryPage(const Context& ctx, std::string_view project_id,
                                                  uint64_t round_id, int64_t offset,
                                                  int64_t limit) {
  const auto history = TRY(History(ctx, project_id, round_id, offset, limit));
  return ws::LogHistoryPage{.events = history.events, .has_more = history.has_more};
}

void LogTailer::Start() {
  tasks_.Every(clock_, config_.read_interval, [this](const Context& ctx) { Tick(ctx); });
}

void LogTailer::Tick(const Context& ctx) {
  if (clock_.Since(last_bind_scan_) >= config_.scan_interval) {
    // Set before the search, so a failed one also waits the whole interval: about five ticks with
    // the defaults.
    last_bind_scan_ = clock_.Now();
    EnsureActiveBindings(ctx);
  }
  // Queried after the search, so a round bound just now is read in the same tick.
  const auto active =
      db_.From<TaskLogBinding>(ctx).Where("status = ?", LogBindingStatus::kActive).Find();
  if (!log::WarnIfFailed(active, "tailAllActive query bindings failed")) return;
  for (const auto& binding : *active) TailBinding(ctx, binding);
}

std::vector<LogEvent> LogTailer::Snapshot(const std::string& channel) const {
  const std::lock_guard lock(rings_mutex_);
  const auto ring = rings_.find(channel);
  if (ring == rings_.end()) return {};
  return {ring->second.begin(), ring->second.end()};
}

void LogTailer::EnsureActiveBindings(const Context& ctx) {
  const auto running =
      db_.From<model::AutoOpsRound>(ctx)
          .Where("status = ? AND mode = ? AND engine_type = ?", model::RoundStatus::kRunning,
                 model::RoundMode::kTask, model::EngineType::kLoop)
          .Select("project_id, id AS round_id, task_id")
          .Scan<RoundRef>();
  if (!log::WarnIfFailed(running, "ensureActiveBindings query running rounds failed")) return;
  for (const RoundRef& round : *running) {
    const auto bound = binder_.EnsureRunningRoundBinding(ctx, round);
    // A running round may have no log yet; that is no failure, and a later search asks again.
    if (bound || IsNoSessionLog(bound.error())) continue;
    log::WarnIfFailed(bound,
                      "ensureActiveBindings 补齐运行中轮次绑定失败（不阻断，下一 tick 重试）",
                      {{"project_id", round.project_id}, {"round_id", round.round_id}});
  }
}

void LogTailer::TailBinding(const Context& ctx, const TaskLogBinding& binding) {
  // The file was found missing but the row still says active. Only the status is written again;
  // the path is not read, even if a new file has appeared there.
  if (rotate_pending_.contains(binding.id)) {
    if (log::ErrorIfFailed(
            MarkBindingRotated(ctx, binding.id),
            "tailAllActive: 补写 rotated 仍失败，库内状态保持 active，下一 tick 继续重试",
            {{"binding_id", binding.id}})) {
      rotate_pending_.erase(binding.id);
    }
    return;
  }

  const auto events = TailOneFile(ctx, binding);
  if (events) return Publish(RoundChannel(binding.project_id, binding.round_id), *events);

  // Only a missing file ends a binding; after other errors it stays active and is read again next
  // tick. The id is remembered only if writing the status failed.
  if (events.error().Is(ErrorKind::kNotFound) &&
      !log::ErrorIfFailed(MarkBindingRotated(ctx, binding.id),
                          "tailAllActive: 标记 rotated 落库失败，登记补写",
                          {{"binding_id", binding.id}, {"file", binding.source_path}})) {
    rotate_pending_.insert(binding.id);
  }
  log::WarnIfFailed(events, "tail file error", {{"file", binding.source_path}});
}

Result<std::vector<LogEvent>> LogTailer::TailOneFile(const Context& ctx,
                                                     const TaskLogBinding& binding) const {
  constexpr std::string_view kPartialLine = "scanner error in tail (partial line)";
  auto reader = TRY(LogReader::Open(binder_.projects_dir(), binding.source_path));
  // A file shorter than the stored offset has been cut or rewritten: with offset 900 and size 120,
  // reading starts again at 0.
  const bool truncated = TRY(reader.Size()) < binding.tail_offset;
  int64_t offset = truncated ? 0 : binding.tail_offset;
  TRY(reader.StartAt(offset));

  std::vector<LogEvent> events;
  for (int64_t taken = 0; taken < config_.max_lines_per_read; ++taken) {
    const auto next = reader.Next();
    if (!log::WarnIfFailed(next, kPartialLine, {{"file", binding.source_path}}) || !*next) break;
    const LogLine& line = **next;
    // Moves the offset past the overlong line, or each later pass would stop at it again. The
    // lines after it wait for the next tick.
    if (line.too_long) {
      log::Warn(kPartialLine, {{"file", binding.source_path}});
      offset = line.end;
      break;
    }
    // The line is still being written. The offset stays at its start, so a later pass reads it
    // whole.
    if (!line.terminated) break;
    offset = line.end;
    std::ranges::move(ParseJsonlLine(line, RoundOf(binding), config_.max_content_len, clock_.Now()),
                      std::back_inserter(events));
  }
  // An offset that is not stored only makes the next pass repeat these events.
  std::ignore = db_.From<TaskLogBinding>(ctx).WhereID(binding.id).Update({{"tail_offset", offset}});
  return events;
}

Result<void> LogTailer::MarkBindingRotated(const Context& ctx, uint64_t binding_id) const {
  const auto rows = TRY(db_.From<TaskLogBinding>(ctx)
                            .WhereID(binding_id)
                            .Update({{"status", LogBindingStatus::kRotated}}));
  // An update that matches no row still succeeds, so it is made an error here to let the caller
  // remember the binding.
  if (rows == 0) return Errorf("task_log_bindings 未命中：置 rotated 影响 0 行(id={})", binding_id);
  return {};
}

void LogTailer::Publish(const std::string& channel, const std::vector<LogEvent>& events) {
  if (events.empty()) return;
  Json batch;
  for (const LogEvent& event : events) {
    batch.Push(event);
    // Sends a batch when it is full or holds the last event: 120 events go out as 50, 50 and 20.
    // Comparing addresses works only because the loop variable is a reference.
    if (batch.size() == config_.max_event_batch || &event == &events.back()) {
      channels_.Publish(channel, "autoops_log_append", std::exchange(batch, Json()), "autoops");
    }
  }

  // Locked only after sending, so Snapshot does not wait for the channels.
  const std::lock_guard lock(rings_mutex_);
  auto& ring = rings_[channel];
  ring.insert(ring.end(), events.begin(), events.end());
  while (ring.size() > config_.ring_buffer_size) ring.pop_front();
}

}  // namespace loom::corvane::autoops
