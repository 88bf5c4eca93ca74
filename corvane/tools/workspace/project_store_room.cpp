#include "corvane/tools/workspace/project_store_room.h"

#include "corvane/errors/errors.h"

namespace loom::corvane::tools {

Result<confine::ResourceGroup::Room> ProjectStoreRoom::For(const Context& ctx,
                                                      std::string_view project_id,
                                                      uint64_t bytes) const {
  if (!dirs_.confinement().enabled()) return confine::ResourceGroup::Room();
  // What is kept for no project (a company's knowledge bases) is the engine's own project's where
  // it serves one, whose folder is the shared one: else the project would have a second bound.
  const std::string_view project = project_id.empty() ? own_project_ : project_id;
  const os::Folder folder = TRY(dirs_.HoldEnsuredTaskCodeDir(project), "hold project folder");
  uint64_t kept = TRY(kept_.Of(ctx, project), "count what is kept for the project");
  if (!project.empty() && project == own_project_) {
    kept += TRY(kept_.Of(ctx, ""), "count what is kept for no project");
  }
  for (const std::string& path : folders_(project)) {
    Result<os::Folder> store = os::Folder::Hold(path);
    if (!store) {
      if (store.error().Is(ErrorKind::kNotFound)) continue;
      return store.error().Wrap("hold {}", path);
    }
    const os::Holding held = TRY(store->Count(), "count {}", path);
    if (!held.uncounted.empty()) return Errorf("count {}: {}", path, held.uncounted);
    kept += held.bytes;
  }
  auto room = dirs_.RoomToKeep(project, folder, kept, bytes);
  if (!room) return RefusedInput(kErrValidation, room.error().text());
  return room;
}

}  // namespace loom::corvane::tools
