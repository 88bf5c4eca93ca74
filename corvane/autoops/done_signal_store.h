#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/autoops/done_report.h"

namespace loom::corvane::autoops {

// Keeps the done reports of recent rounds in memory, from the tool call that files one until the
// round's acceptance. Thread-safe.
class DoneSignalStore {
 public:
  static constexpr size_t kCapacity = 512;

  explicit DoneSignalStore(db::Database db) : db_(std::move(db)) {}

  // Files the report for its project and round, in place of an earlier one. It first gets a marker,
  // a time and the task that the round's record names. When only the trace on that record cannot be
  // written, the call fails and the report stays filed.
  Result<void> Signal(const Context& ctx, DoneReport& report);

  std::optional<DoneReport> Peek(std::string_view project_id, uint64_t round_id) const;

 private:
  std::string AuthoritativeTaskID(const Context& ctx, const DoneReport& report) const;
  void File(const DoneReport& report);

  db::Database db_;
  mutable std::mutex mutex_;
  std::deque<DoneReport> reports_;  // Oldest first.
};

}  // namespace loom::corvane::autoops
