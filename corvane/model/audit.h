#pragma once

#include <cstdint>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The auditor's report on a project.
struct AuditReport {
  uint64_t id = 0;
  std::string project_id;
  std::string type;
  std::string title;
  std::string content;   // JSON.
  std::string findings;  // JSON list.
  std::string status;
  Time created_at;

  static const db::Table<AuditReport>& Table();
};

// A risk begins open.
struct RiskStatus {
  static constexpr auto kOpen = "open";
};

// An entry of a project's risk register.
struct RiskItem {
  uint64_t id = 0;
  std::string project_id;
  std::string title;
  std::string description;
  double probability = 0;
  double impact = 0;
  std::string mitigation;
  std::string owner;
  std::string status;  // A RiskStatus.
  Time updated_at;
  Time created_at;

  static const db::Table<RiskItem>& Table();
};

}  // namespace loom::corvane::model
