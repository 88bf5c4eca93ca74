#pragma once

#include <functional>
#include <string>
#include <vector>

#include "corvane/config/store_room.h"
#include "corvane/repository/kept_rows.h"
#include "corvane/repository/stored_bytes.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::tools {

// A project's stores weighed with its directory, as its programs are bounded there: the directory
// counted as the disk bound's watch counts it, and what the engine keeps for the project as its
// rows tell (repository::StoredBytes), with the folders that `folders` gives for the project (those
// of the media that it generates), counted whole. Where the engine serves only one project,
// `own_project`, what is kept for no project is that project's too, and its stores are counted by
// `own_stores`, the folders where the engine keeps them, counted whole in place of the rows.
// What the project's rows keep in the database (`rows`) counts beside all that. All of it is
// counted with the project's room held, so that stores asked for at once are weighed one after
// another. Nothing is bounded where the projects' programs are not confined. Thread-safe.
class ProjectStoreRoom final : public config::StoreRoom {
 public:
  using Folders = std::function<std::vector<std::string>(std::string_view project_id)>;

  ProjectStoreRoom(db::Database db, WorkDirs dirs, Folders folders, std::string own_project,
                   std::vector<std::string> own_stores, const repository::KeptRows& rows)
      : kept_(std::move(db)),
        dirs_(std::move(dirs)),
        folders_(std::move(folders)),
        own_project_(std::move(own_project)),
        own_stores_(std::move(own_stores)),
        rows_(rows) {}

  Result<confine::ResourceGroup::Room> For(const Context& ctx, std::string_view project_id,
                                           uint64_t bytes) const override;
  Result<confine::ResourceGroup::Room> ForWritten(const Context& ctx, std::string_view project_id,
                                                  uint64_t bytes) const override;

 private:
  // `written` of the `bytes` lie in the store folders already.
  Result<confine::ResourceGroup::Room> Weigh(const Context& ctx, std::string_view project_id,
                                             uint64_t bytes, uint64_t written) const;
  // What is kept for `project` outside its directory, less `written` where the own stores count
  // it. Counted with the project's room held.
  Result<uint64_t> Kept(const Context& ctx, std::string_view project, uint64_t written) const;
  // What the rows of `project` keep, with those of no project where it is the engine's own.
  Result<uint64_t> RowsOf(const Context& ctx, std::string_view project) const;

  const repository::StoredBytes kept_;
  const WorkDirs dirs_;
  const Folders folders_;
  const std::string own_project_;
  const std::vector<std::string> own_stores_;
  const repository::KeptRows& rows_;
};

}  // namespace loom::corvane::tools
