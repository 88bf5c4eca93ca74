#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/database.h"

namespace loom::corvane::repository {

// The text that a project keeps under one key of `local_settings`. The table has no unique index,
// so writers take turns and a key never gets a second row. Thread-safe.
class ProjectSetting {
 public:
  // `db` may be a transaction.
  ProjectSetting(db::Database db, uint64_t project_id, std::string key)
      : db_(std::move(db)), project_id_(project_id), key_(std::move(key)) {}

  const std::string& key() const { return key_; }

  // Nothing when it was never saved.
  Result<std::optional<std::string>> Load(const Context& ctx) const;
  // A failed lookup of the row is wrapped with `lookup_context` when it is given; the writes'
  // failures are returned as the database gave them.
  Result<void> Save(const Context& ctx, std::string_view value,
                    std::string_view lookup_context = {}) const;

  // Keeps other writers out until the transaction ends: for reading, changing and saving.
  Result<void> Lock(const Context& ctx) const;

 private:
  db::Database db_;
  uint64_t project_id_;
  std::string key_;
};

}  // namespace loom::corvane::repository
