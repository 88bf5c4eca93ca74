// Room for the engine to keep more of a project's own on the disk, outside the project's folders.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/confine/resource_group.h"
#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::corvane::config {

// What the engine keeps for a project outside its folders (its knowledge uploads, the attachments
// of its conversations, the documents that its edge nodes deliver and its backups) counts against
// agent.max_disk with what its folder holds. Thread-safe.
class StoreRoom {
 public:
  virtual ~StoreRoom() = default;

  // Room to keep `bytes` more for `project_id` (empty for no project): a store that would take the
  // project past agent.max_disk is refused as the caller's (kErrValidation, through any context),
  // naming the setting, what the project's folder holds, what is kept for it and what was asked.
  // The room is the caller's while it keeps what this gives, and the project's other stores and
  // the engine's other writes into its folder wait for it: store, then let it go.
  virtual Result<confine::ResourceGroup::Room> For(const Context& ctx, std::string_view project_id,
                                                   uint64_t bytes) const = 0;
  // The same for `bytes` that lie in the engine's store folders already but that no row records
  // yet, such as a backup just made: they are weighed once.
  virtual Result<confine::ResourceGroup::Room> ForWritten(const Context& ctx,
                                                          std::string_view project_id,
                                                          uint64_t bytes) const = 0;

  // One that bounds nothing.
  static const StoreRoom& Unbounded();
};

}  // namespace loom::corvane::config
