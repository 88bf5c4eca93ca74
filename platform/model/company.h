#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::platform::model {

struct CompanyStatus {
  static constexpr auto kActive = "active";
};

// A tenant. Deleting it leaves its members, departments and projects as they are.
struct Company {
  uint64_t id = 0;
  std::string name;
  std::string description;
  std::string industry;
  uint64_t owner_id = 0;
  std::string status;  // A CompanyStatus.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Company>& Table();
};

// The department with which every company starts.
inline constexpr auto kRootDepartmentName = "全体";

// A node of a company's tree of departments.
struct Department {
  uint64_t id = 0;
  uint64_t company_id = 0;
  std::optional<uint64_t> parent_id;
  std::string name;
  int64_t sort_order = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Department>& Table();
};

// The entry that a company gets for its knowledge base.
struct KnowledgeBase {
  uint64_t id = 0;
  uint64_t company_id = 0;
  std::string name;
  std::string type;
  std::string status;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<KnowledgeBase>& Table();
};

}  // namespace loom::platform::model
