#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// A key/value setting. Keys are not unique: readers and writers use the matching row with the
// lowest id.
struct LocalSetting {
  uint64_t id = 0;
  uint64_t project_id = 0;  // 0 for an engine-wide setting.
  std::string key;
  std::string value;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<LocalSetting>& Table();
};

}  // namespace loom::corvane::model
