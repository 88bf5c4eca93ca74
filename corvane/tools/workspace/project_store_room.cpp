#include "corvane/tools/workspace/project_store_room.h"

#include "corvane/errors/errors.h"

namespace loom::corvane::tools {

Result<os::ResourceGroup::Room> ProjectStoreRoom::For(const Context& ctx,
                                                      std::string_view project_id,
                                                      uint64_t bytes) const {
  if (!dirs_.confinement().enabled()) return os::ResourceGroup::Room();
  const os::Folder folder = TRY(dirs_.HoldEnsuredTaskCodeDir(project_id), "hold project folder");
  const uint64_t kept = TRY(kept_.Of(ctx, project_id), "count what is kept for the project");
  auto room = dirs_.RoomToKeep(project_id, folder, kept, bytes);
  if (!room) return RefusedInput(kErrValidation, room.error().text());
  return room;
}

}  // namespace loom::corvane::tools
