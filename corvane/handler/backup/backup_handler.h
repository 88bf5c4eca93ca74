/*
 * Declares the handler that connects the backup routes to the engine, the stored settings and the
 * feature flags. Its public side is the constructor and BindRoutes; requests then arrive through
 * the bound private methods.
 */
#pragma once

#include "corvane/backup/backup_engine.h"
#include "corvane/backup/backup_settings.h"
#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::handler {

// The verified project's backups. A run or a restore answers only when it is done.
class BackupHandler {
 public:
  // Keeps references only, so the engine, the settings and the flags must outlive the handler.
  BackupHandler(backup::BackupEngine& engine, const backup::BackupSettings& settings,
                const featureflag::FeatureFlagService& flags)
      : engine_(engine), settings_(settings), flags_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListHistory(Request& request);
  Result<Reply> GetConfig(Request& request);
  Result<Reply> SaveConfig(Request& request);
  Result<Reply> RunBackup(Request& request);
  Result<Reply> GetBackup(Request& request);
  Result<Reply> VerifyBackup(Request& request);
  Result<Reply> RestoreBackup(Request& request);
  Result<Reply> DeleteBackup(Request& request);

  // The lookup behind every route with an id: a bad id, a missing project or an unknown record
  // fails here, before the engine acts.
  Result<model::BackupRecord> NamedRecord(const Request& request) const;
  Result<void> CheckFeature(const Request& request, uint64_t project_id) const;

  // Not const, unlike the other two: running and restoring go through it.
  backup::BackupEngine& engine_;
  const backup::BackupSettings& settings_;
  const featureflag::FeatureFlagService& flags_;
};

}  // namespace loom::corvane::handler
