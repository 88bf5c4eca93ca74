#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// An in-app notification for a platform user.
struct Notification {
  uint64_t id = 0;
  uint64_t user_id = 0;
  uint64_t project_id = 0;  // 0 if it concerns no project.
  std::string type;
  std::string title;
  std::string content;
  std::string priority;
  bool read = false;
  std::string source;
  std::string ref_id;
  std::string ref_url;
  Time created_at;
  std::optional<Time> read_at;

  static const db::Table<Notification>& Table();
};

}  // namespace loom::corvane::model
