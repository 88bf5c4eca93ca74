#pragma once

#include <string>

#include "corvane/config/row_room.h"
#include "corvane/config/store_room.h"
#include "corvane/repository/kept_rows.h"

namespace loom::corvane::tools {

// A project's rows weighed with all else that it keeps, as `stores` weighs it (ProjectStoreRoom,
// which counts `rows`). Where the engine serves only one project, `own_project`, what is kept for
// no project is that project's too. Thread-safe.
class ProjectRowRoom final : public config::RowRoom {
 public:
  ProjectRowRoom(const config::StoreRoom& stores, const repository::KeptRows& rows,
                 std::string own_project)
      : stores_(stores), rows_(rows), own_project_(std::move(own_project)) {}

  Result<void> Keep(const Context& ctx, std::string_view project_id, uint64_t bytes,
                    const Write& write) const override;

 private:
  const config::StoreRoom& stores_;
  const repository::KeptRows& rows_;
  const std::string own_project_;
};

}  // namespace loom::corvane::tools
