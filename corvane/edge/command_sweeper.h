#pragma once

#include <cstdint>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/task/task_group.h"
#include "corvane/edge/command_queue.h"

namespace loom::corvane::edge {

// Recovers commands that were delivered but never answered: each is delivered again up to five
// times, and then fails.
class CommandSweeper {
 public:
  CommandSweeper(db::Database db, const CommandQueue& commands, Clock& clock, Duration sent_timeout)
      : db_(std::move(db)), commands_(commands), clock_(clock), sent_timeout_(sent_timeout) {}

  void Start();
  void Stop() { tasks_.Stop(); }

 private:
  using Commands = db::Query<model::EdgeCommand>;

  void SweepStaleSent(const Context& ctx) const;
  int64_t FailExhausted(const Commands& stale) const;
  int64_t Requeue(const Context& ctx, const Commands& stale) const;

  const db::Database db_;
  const CommandQueue& commands_;
  Clock& clock_;
  const Duration sent_timeout_;
  TaskGroup tasks_{"edge command sweeper"};
};

}  // namespace loom::corvane::edge
