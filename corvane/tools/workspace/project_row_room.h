#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "corvane/config/row_room.h"
#include "corvane/config/store_room.h"
#include "corvane/repository/kept_rows.h"

namespace loom::corvane::tools {

// A project's rows weighed with all else that it keeps, as `stores` weighs it (ProjectStoreRoom,
// which counts `rows`). Where the engine serves only one project, `own_project`, what is kept for
// no project is that project's too; where it serves several, what is kept for no project has no
// folder: what belongs to the engine is charged to the project for which the context works
// (KeepCharged), whose rows it then counts among, and what is written for no project at all has
// its rows alone weighed against `no_project_bound` (agent.max_disk where projects are confined, 0
// for no bound). Thread-safe.
class ProjectRowRoom final : public config::RowRoom {
 public:
  ProjectRowRoom(const config::StoreRoom& stores, const repository::KeptRows& rows,
                 std::string own_project, uint64_t no_project_bound)
      : stores_(stores),
        rows_(rows),
        own_project_(std::move(own_project)),
        no_project_bound_(no_project_bound) {}

  Result<void> Keep(const Context& ctx, std::string_view project_id, uint64_t bytes,
                    const Write& write) const override;
  Result<void> KeepIfRoom(const Context& ctx, std::string_view project_id, uint64_t bytes,
                          const Write& write) const override;
  void Stored(std::string_view project_id, uint64_t bytes) const override;
  Result<void> Hold(const Context& ctx, std::string_view project_id, uint64_t bytes) const override;
  void Settle(std::string_view project_id, uint64_t bytes, bool written) const override;
  std::string ChargedTo(const Context& ctx) const override;

 private:
  // Runs `write` where `bytes` fit, then `count`. Before refusing, the count is taken anew unless
  // `recount` is false.
  Result<void> Weighed(const Context& ctx, std::string_view project_id, uint64_t bytes,
                       const Write& write, const std::function<void()>& count,
                       bool recount = true) const;
  Result<void> KeepForNoProject(const Context& ctx, uint64_t bytes, const Write& write,
                                const std::function<void()>& count, bool recount) const;

  const config::StoreRoom& stores_;
  const repository::KeptRows& rows_;
  const std::string own_project_;
  const uint64_t no_project_bound_;
  mutable std::mutex no_project_;  // Held over a write for no project, that they come one by one.
};

}  // namespace loom::corvane::tools
