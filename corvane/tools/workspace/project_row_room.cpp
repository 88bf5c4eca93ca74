/*
 * Runs a write of rows only where its bytes fit and counts them only once the write has succeeded.
 * Keep, KeepIfRoom and Hold all pass through Weighed and differ in the write, in how the bytes are
 * counted and in whether a recount may come before a refusal. Weighed asks `stores_` for room and
 * holds it over the write and the count; where neither the caller nor the engine names a project,
 * KeepForNoProject weighs the rows alone under its own mutex. Hold reserves bytes for a write that
 * comes later, and Settle tells the count how that write ended.
 */
#include "corvane/tools/workspace/project_row_room.h"

#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::tools {

// The lock spans the reading, the write and the count, so each caller sees what those before it
// added: with a bound of 100000 and writes of 30000, the fourth finds 90000 kept and is refused.
// `write` must not itself keep rows for no project, since a std::mutex cannot be locked twice by
// one thread.
Result<void> ProjectRowRoom::KeepForNoProject(const Context& ctx, uint64_t bytes,
                                              const Write& write,
                                              const std::function<void()>& count,
                                              bool recount) const {
  const std::lock_guard lock(no_project_);
  if (no_project_bound_ > 0) {
    uint64_t kept = TRY(rows_.Of(ctx, ""));
    if (recount && kept + bytes > no_project_bound_) {
      TRY(rows_.Recount(ctx, ""));
      kept = TRY(rows_.Of(ctx, ""));
    }
    if (kept + bytes > no_project_bound_) {
      return RefusedInput(
          kErrValidation,
          fmt::format("what is kept for no project would pass agent.max_disk ({} bytes): {} bytes "
                      "are kept, and {} more were asked",
                      no_project_bound_, kept, bytes));
    }
  }
  // A failed write returns here, before `count`, and so takes up no room.
  TRY(write());
  count();
  return {};
}

Result<void> ProjectRowRoom::Keep(const Context& ctx, std::string_view project_id, uint64_t bytes,
                                  const Write& write) const {
  return Weighed(ctx, project_id, bytes, write, [&] { rows_.Add(project_id, bytes); });
}

Result<void> ProjectRowRoom::KeepIfRoom(const Context& ctx, std::string_view project_id,
                                        uint64_t bytes, const Write& write) const {
  return Weighed(ctx, project_id, bytes, write, [&] { rows_.Add(project_id, bytes); }, false);
}

// The room is let go on return, so only the reservation outlasts this call.
Result<void> ProjectRowRoom::Hold(const Context& ctx, std::string_view project_id,
                                  uint64_t bytes) const {
  return Weighed(
      ctx, project_id, bytes, [] { return Result<void>(); },
      [&] { rows_.Reserve(project_id, bytes); });
}

void ProjectRowRoom::Settle(std::string_view project_id, uint64_t bytes, bool written) const {
  rows_.Settle(project_id, bytes, written);
}

Result<void> ProjectRowRoom::Weighed(const Context& ctx, std::string_view project_id,
                                     uint64_t bytes, const Write& write,
                                     const std::function<void()>& count, bool recount) const {
  if (project_id.empty() && own_project_.empty()) {
    return KeepForNoProject(ctx, bytes, write, count, recount);
  }
  auto room = stores_.For(ctx, project_id, bytes);
  if (!room && recount) {
    // The count still holds what was deleted since it was taken: take it anew before refusing.
    const std::string_view project = project_id.empty() ? own_project_ : project_id;
    TRY(rows_.Recount(ctx, project));
    // The own project's weight includes the rows of no project, so both counts must be fresh
    // before the second try.
    if (!project.empty() && project == own_project_) TRY(rows_.Recount(ctx, ""));
    room = stores_.For(ctx, project_id, bytes);
  }
  if (!room) return room.error();
  // `room` stays alive until the return, which keeps others from being weighed between this write
  // and its count.
  TRY(write());
  count();
  return {};
}

void ProjectRowRoom::Stored(std::string_view project_id, uint64_t bytes) const {
  rows_.Add(project_id, bytes);
}

std::string ProjectRowRoom::ChargedTo(const Context& ctx) const {
  // Where the engine serves one project, what is no project's is that project's already.
  return own_project_.empty() ? llm::ChargedProjectID(ctx) : "";
}

}  // namespace loom::corvane::tools
