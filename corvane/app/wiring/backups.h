#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/backup/backup_handler.h"

namespace loom::corvane::wiring {

struct FeatureFlags;

// Where backups are kept: the directory that BACKUP_DIR names, or ./data/backups.
std::string BackupDirectory();

// Backup and restore. An engine that cannot create its backup directory does not start.
struct Backups final : Phase {
  Backups(Core& core, FeatureFlags& flags);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  backup::BackupEngine engine;
  backup::BackupSettings settings;
  handler::BackupHandler handler;
};

}  // namespace loom::corvane::wiring
