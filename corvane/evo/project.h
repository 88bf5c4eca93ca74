#pragma once

#include <string>
#include <vector>

#include "base/json/json.h"
#include "corvane/autoops/project_rows.h"

namespace loom::corvane::evo {

// Every step of the evolution works on one project, in the pool or in a transaction.
using Project = autoops::ProjectRows;

using Names = std::vector<std::string>;

// Runs `body` on the project as one transaction sees it; within a transaction, under a savepoint.
template <typename Body>
auto Atomically(const Project& project, Body body) {
  return project.db.Transaction(project.ctx, [&](const db::Database& tx) {
    return body(Project(project.ctx, tx, project.project_id));
  });
}

// For what must be finished or recorded even if the caller has left.
inline Project Detached(const Project& project) {
  return {project.ctx.Detached(), project.db, project.project_id};
}

}  // namespace loom::corvane::evo
