#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/model/local_setting.h"

namespace loom::corvane::agent {

// The row of `local_settings` that holds one engine-wide value. Projects keep rows under the same
// keys: a host takes only that of project 0, the engine of one project whichever is oldest.
class SettingRow {
 public:
  SettingRow(db::Database db, std::string_view key, bool multi_project)
      : db_(std::move(db)), key_(key), multi_project_(multi_project) {}

  const std::string& key() const { return key_; }

  Result<std::optional<model::LocalSetting>> Find(const Context& ctx) const;
  // `found` is what Find gave; without it the row is created.
  Result<void> Store(const Context& ctx, const std::optional<model::LocalSetting>& found,
                     const std::string& value) const;
  // The id of the row, read without its value, for a write that replaces a long one.
  Result<std::optional<uint64_t>> FindID(const Context& ctx) const;
  // What the value of the row of `id` holds, read without the value.
  Result<uint64_t> ValueBytes(const Context& ctx, uint64_t id) const;
  // As `Store`, for the row of `id` (none: the row is created), moving `value` into the write.
  Result<void> Replace(const Context& ctx, std::optional<uint64_t> id, std::string value) const;

 private:
  const db::Database db_;
  const std::string key_;
  const bool multi_project_;
};

}  // namespace loom::corvane::agent
