#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/paging.h"
#include "base/db/database.h"

namespace loom::corvane::marketing {

// Which of a project's campaigns, contents or leads are wanted. What is empty or 0 is any.
struct ListFilter {
  std::string project_id;
  uint64_t campaign_id = 0;
  std::string status;
  int64_t limit = 0;  // Outside 1 to 100 it is 20.
};

// The rows that `filter` picks, newest first, as many as its limit.
template <typename R>
db::Query<R> Newest(const Context& ctx, const db::Database& db, const ListFilter& filter) {
  return db.From<R>(ctx)
      .Where("project_id = ?", filter.project_id)
      .WhereIfSet("campaign_id = ?", filter.campaign_id)
      .WhereIfSet("status = ?", filter.status)
      .Order("created_at DESC")
      .Limit(Paging{.per_page = filter.limit}.Normalized().per_page);
}

}  // namespace loom::corvane::marketing
