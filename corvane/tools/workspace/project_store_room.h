#pragma once

#include <functional>
#include <string>
#include <vector>

#include "corvane/config/store_room.h"
#include "corvane/repository/stored_bytes.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::tools {

// A project's stores weighed with its directory, as its programs are bounded there: the directory
// counted as the disk bound's watch counts it, and what the engine keeps for the project as its
// rows tell (repository::StoredBytes), with the folders that `folders` gives for the project (those
// of the media that it generates), counted whole. What is kept for no project counts against
// `own_project`, the one project that the engine serves, where it serves only one. Nothing is
// bounded where the projects' programs are not confined. Thread-safe.
class ProjectStoreRoom final : public config::StoreRoom {
 public:
  using Folders = std::function<std::vector<std::string>(std::string_view project_id)>;

  ProjectStoreRoom(db::Database db, WorkDirs dirs, Folders folders, std::string own_project)
      : kept_(std::move(db)),
        dirs_(std::move(dirs)),
        folders_(std::move(folders)),
        own_project_(std::move(own_project)) {}

  Result<confine::ResourceGroup::Room> For(const Context& ctx, std::string_view project_id,
                                           uint64_t bytes) const override;

 private:
  const repository::StoredBytes kept_;
  const WorkDirs dirs_;
  const Folders folders_;
  const std::string own_project_;
};

}  // namespace loom::corvane::tools
