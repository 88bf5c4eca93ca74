#pragma once

#include "corvane/config/store_room.h"
#include "corvane/repository/stored_bytes.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::tools {

// A project's stores weighed with its directory, as its programs are bounded there: the directory
// counted as the disk bound's watch counts it, and what the engine keeps for the project as its
// rows tell (repository::StoredBytes). Nothing is bounded where the projects' programs are not
// confined. Thread-safe.
class ProjectStoreRoom final : public config::StoreRoom {
 public:
  ProjectStoreRoom(db::Database db, WorkDirs dirs) : kept_(std::move(db)), dirs_(std::move(dirs)) {}

  Result<os::ResourceGroup::Room> For(const Context& ctx, std::string_view project_id,
                                      uint64_t bytes) const override;

 private:
  const repository::StoredBytes kept_;
  const WorkDirs dirs_;
};

}  // namespace loom::corvane::tools
