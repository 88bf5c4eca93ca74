#pragma once

#include "base/db/database.h"
#include "skerrit/store/client_state_repo.h"
#include "skerrit/store/edge_command_repo.h"
#include "skerrit/store/local_kb_repo.h"
#include "skerrit/store/scan_file_repo.h"
#include "skerrit/store/task_repo.h"

namespace loom::skerrit::store {

// All that the node remembers.
struct Store {
  explicit Store(const db::Database& db)
      : files(db), local_kb(db), tasks(db), commands(db), client_state(db) {}

  ScanFileRepo files;
  LocalKBRepo local_kb;
  TaskRepo tasks;
  EdgeCommandRepo commands;
  ClientStateRepo client_state;
};

}  // namespace loom::skerrit::store
