#include "corvane/tools/workspace/project_store_room.h"

#include <algorithm>

#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::tools {

Result<confine::ResourceGroup::Room> ProjectStoreRoom::For(const Context& ctx,
                                                           std::string_view project_id,
                                                           uint64_t bytes) const {
  return Weigh(ctx, project_id, bytes, 0);
}

Result<confine::ResourceGroup::Room> ProjectStoreRoom::ForWritten(const Context& ctx,
                                                                  std::string_view project_id,
                                                                  uint64_t bytes) const {
  return Weigh(ctx, project_id, bytes, bytes);
}

Result<confine::ResourceGroup::Room> ProjectStoreRoom::Weigh(const Context& ctx,
                                                             std::string_view project_id,
                                                             uint64_t bytes,
                                                             uint64_t written) const {
  if (!dirs_.confinement().enabled()) return confine::ResourceGroup::Room();
  // What is kept for no project (a company's knowledge bases) is the engine's own project's where
  // it serves one, whose folder is the shared one: else the project would have a second bound.
  const std::string_view project = project_id.empty() ? own_project_ : project_id;
  const os::Folder folder = TRY(dirs_.HoldEnsuredTaskCodeDir(project), "hold project folder");
  // What fails to be counted is no refusal of the caller's.
  std::optional<Error> uncounted;
  auto room = dirs_.RoomToKeep(
      project, folder,
      [&]() -> Result<uint64_t> {
        Result<uint64_t> kept = Kept(ctx, project, written);
        if (!kept) uncounted = kept.error();
        return kept;
      },
      bytes);
  if (uncounted) return *uncounted;
  if (!room) return RefusedInput(kErrValidation, room.error().text());
  return room;
}

Result<uint64_t> ProjectStoreRoom::Kept(const Context& ctx, std::string_view project,
                                        uint64_t written) const {
  std::vector<std::string> whole;
  uint64_t kept = 0;
  if (!project.empty() && project == own_project_) {
    // All that an engine of one project keeps is that project's, so its folders count whole: the
    // rows alone would forget the files stored since a database backup that is restored.
    whole = own_stores_;
  } else {
    written = 0;
    kept = TRY(kept_.Of(ctx, project), "count what is kept for the project");
  }
  for (std::string& path : folders_(project)) {
    // A folder within a store counted whole is counted with it.
    const bool within = std::ranges::any_of(whole, [&](const std::string& store) {
      const auto root = os::AbsolutePath(store);
      const auto inner = os::AbsolutePath(path);
      return root && inner && os::WithinRoot(*root, *inner);
    });
    if (!within) whole.push_back(std::move(path));
  }
  for (const std::string& path : whole) {
    Result<os::Folder> store = os::Folder::Hold(path);
    if (!store) {
      if (store.error().Is(ErrorKind::kNotFound)) continue;
      return store.error().Wrap("hold {}", path);
    }
    const os::Holding held = TRY(store->Count(), "count {}", path);
    if (!held.uncounted.empty()) return Errorf("count {}: {}", path, held.uncounted);
    kept += held.bytes;
  }
  kept -= std::min(kept, written);
  return kept + TRY(RowsOf(ctx, project));
}

Result<uint64_t> ProjectStoreRoom::RowsOf(const Context& ctx, std::string_view project) const {
  uint64_t rows = TRY(rows_.Of(ctx, project), "count what the project's rows keep");
  if (!project.empty() && project == own_project_) {
    rows += TRY(rows_.Of(ctx, ""), "count what the rows of no project keep");
  }
  return rows;
}

}  // namespace loom::corvane::tools
