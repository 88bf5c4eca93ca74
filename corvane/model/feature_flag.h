#pragma once

#include <cstdint>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The switch of one feature in one project.
struct FeatureFlag {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string feature_key;
  bool enabled = false;
  std::string description;
  Time created_at;
  Time updated_at;

  // Not stored: filled in by the service that returns the record.
  std::string name;
  std::string category;
  bool mandatory = false;

  static const db::Table<FeatureFlag>& Table();
};

}  // namespace loom::corvane::model
