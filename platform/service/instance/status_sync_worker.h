#pragma once

#include "base/task/task_group.h"
#include "platform/cloud/registry.h"
#include "platform/repository/projects.h"

namespace loom::platform::service {

// Copies what the clouds say about their machines into the instance rows, once a minute.
class StatusSyncWorker {
 public:
  StatusSyncWorker(const db::Database& db, const cloud::Registry& clouds, Clock& clock)
      : projects_(db), clouds_(clouds), clock_(clock) {}

  // Does nothing unless a cloud is configured.
  void Start();
  void Stop();

 private:
  void SyncOnce(const Context& ctx) const;
  void Sync(const Context& ctx, const model::Instance& instance) const;

  repository::ProjectRepository projects_;
  const cloud::Registry& clouds_;
  Clock& clock_;
  TaskGroup tasks_{"status sync"};
};

}  // namespace loom::platform::service
