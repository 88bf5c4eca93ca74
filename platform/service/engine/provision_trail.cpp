/*
 * Writes one line to a project's provisioning log, repaired and cut to a bounded length. Lines of
 * a project with an owner are weighed against that owner's storage, others are inserted directly,
 * and a failure on either path does not reach the caller.
 */
#include "platform/service/engine/provision_trail.h"

#include "base/core/utf8.h"
#include "base/log/log.h"

namespace loom::platform::service {

void ProvisionTrail::Note(uint64_t project_id, std::string_view step, std::string_view status,
                          std::string_view message) const {
  constexpr size_t kMaxMessageChars = 2048;
  const Context ctx = Context::Background();
  // Repair comes before the cut, so that the cut counts whole characters of valid text.
  model::ProvisionLog line{.project_id = project_id,
                           .step = std::string(step),
                           .status = std::string(status),
                           .message = CutChars(RepairUtf8(message), kMaxMessageChars)};
  const auto owner = storage_.ProjectOwner(ctx, project_id);
  // A project of no company has no owner whose bound it could weigh.
  if (!owner) {
    std::ignore = projects_.CreateProvisionLog(ctx, std::move(line));
    return;
  }
  // Weighs bytes, not characters: a message of 2048 three-byte characters adds 6144.
  const int64_t adding = std::ssize(line.step) + std::ssize(line.status) + std::ssize(line.message);
  const Result<void> kept =
      storage_.Keep(ctx, *owner, adding, [&](const db::Database& tx) -> Result<void> {
        // Inserts through the `tx` that Keep hands over, not through projects_, so the line is
        // written on the handle of the storage check.
        TRY(repository::ProjectRepository(tx).CreateProvisionLog(ctx, line));
        return {};
      });
  if (!kept) {
    log::Debug("provision log line not kept",
               {{"project_id", project_id}, {"error", kept.error()}});
  }
}

}  // namespace loom::platform::service
