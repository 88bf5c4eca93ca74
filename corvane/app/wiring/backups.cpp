/*
 * Opens the backup directory and builds the backup engine, its settings and its handler on it.
 */
#include "corvane/app/wiring/backups.h"

#include "base/log/log.h"
#include "base/os/environment.h"
#include "corvane/app/wiring/feature_flags.h"

namespace loom::corvane::wiring {
namespace {

backup::Storage OpenBackupStorage(const Clock& clock) {
  const auto storage = backup::Storage::Open(BackupDirectory(), clock);
  if (!storage) log::Fatal("backup engine init failed", {{"error", storage.error()}});
  return *storage;
}

}  // namespace

// Core calls this too, to keep the directory private and out of the reach of confined programs, so
// both must get the same path.
std::string BackupDirectory() { return os::GetEnv("BACKUP_DIR", "./data/backups"); }

Backups::Backups(Core& core, FeatureFlags& flags)
    : engine(core.db, core.config, OpenBackupStorage(core.clock), core.store_room, core.clock,
             &core.kept_rows),
      settings(core.db),
      handler(engine, settings, flags.service) {}

}  // namespace loom::corvane::wiring
