#include "corvane/tools/workspace/project_row_room.h"

namespace loom::corvane::tools {

Result<void> ProjectRowRoom::Keep(const Context& ctx, std::string_view project_id, uint64_t bytes,
                                  const Write& write) const {
  auto room = stores_.For(ctx, project_id, bytes);
  if (!room) {
    // The count still holds what was deleted since it was taken: take it anew before refusing.
    const std::string_view project = project_id.empty() ? own_project_ : project_id;
    TRY(rows_.Recount(ctx, project));
    if (!project.empty() && project == own_project_) TRY(rows_.Recount(ctx, ""));
    room = stores_.For(ctx, project_id, bytes);
  }
  if (!room) return room.error();
  TRY(write());
  rows_.Add(project_id, bytes);
  return {};
}

}  // namespace loom::corvane::tools
