// Room for the engine to keep more of a project's own in the database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::corvane::config {

// What a project's rows keep in the database counts against agent.max_disk with its folder and
// the stores that config::StoreRoom weighs. Thread-safe.
class RowRoom {
 public:
  using Write = std::function<Result<void>()>;

  virtual ~RowRoom() = default;

  // Runs `write`, which keeps `bytes` more in the database for `project_id` (empty for no
  // project), where they fit beside all else that the project keeps; a write that would take the
  // project past agent.max_disk is refused as StoreRoom::For refuses a store, and `write` does not
  // run. The project's other stores wait for `write`, which must take no room of the project's
  // itself; what it writes is counted once it succeeds.
  virtual Result<void> Keep(const Context& ctx, std::string_view project_id, uint64_t bytes,
                            const Write& write) const = 0;

  // Keep for a write that may as well be left out (bookkeeping that no route reads back, made for
  // anonymous callers): where the project is full by the count as it stands, it is refused without
  // the count being taken anew, so that such callers cannot make the engine count a full project's
  // rows again and again.
  virtual Result<void> KeepIfRoom(const Context& ctx, std::string_view project_id, uint64_t bytes,
                                  const Write& write) const {
    return Keep(ctx, project_id, bytes, write);
  }

  // `bytes` more kept in the database for `project_id` by a write that Keep did not weigh: one that
  // StoreRoom::For weighed with the file that it records, under the store's room, or one that the
  // engine makes by its own work (an optimiser's draft, a connector's answer, ...), which
  // is made however full the project is. Counted from now on as Keep counts what it writes.
  virtual void Stored(std::string_view /*project_id*/, uint64_t /*bytes*/) const {}

  // Room for `bytes` that a write yet to come keeps for `project_id`, weighed and refused as Keep
  // weighs, for a write that cannot run under the project's turn (one that waits on a provider and
  // stores files of its own first). The bytes count from now on, also in a count taken anew
  // meanwhile, until Settle says whether the write kept them or gives them back.
  virtual Result<void> Hold(const Context& ctx, std::string_view project_id, uint64_t bytes) const {
    return Keep(ctx, project_id, bytes, [] { return Result<void>(); });
  }
  virtual void Settle(std::string_view /*project_id*/, uint64_t /*bytes*/, bool /*written*/) const {
  }

  // Runs `write`, the engine's own work, which keeps `bytes` more for `project_id` however full the
  // project is: what it writes counts (Stored) once it succeeds.
  Result<void> Unweighed(std::string_view project_id, uint64_t bytes, const Write& write) const {
    Result<void> written = write();
    if (written) Stored(project_id, bytes);
    return written;
  }

  // Keep for what belongs to the engine rather than to a project (connectors, skills, the role
  // library, ...), whose `write` stamps its rows with llm::ChargedProjectID(ctx): where the engine
  // serves several projects, they are that project's to keep, else no project's.
  virtual Result<void> KeepCharged(const Context& ctx, uint64_t bytes, const Write& write) const {
    return Keep(ctx, ChargedTo(ctx), bytes, write);
  }

  // The project that what is kept for no project under `ctx` (a company's knowledge bases,
  // conversations outside any project) is charged to: the one whose request writes it where the
  // engine serves several projects, else none (""). Such a write stamps its rows with it and is
  // kept for it.
  virtual std::string ChargedTo(const Context&) const { return ""; }

  // One that bounds nothing.
  static const RowRoom& Unbounded();
};

}  // namespace loom::corvane::config
