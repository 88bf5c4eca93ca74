#pragma once

#include <string>

#include "base/db/database.h"

namespace loom::corvane::repository {

struct MediaCost {
  std::string project_id;
  std::string task_id;
  std::string log_ref;         // Names the product, and starts with "media:".
  double amount = 0;           // In yuan.
  std::string price_snapshot;  // JSON object of the prices applied.
};

// Bills generated media into the project's billing records. Thread-safe.
class MediaBillingRepository {
 public:
  explicit MediaBillingRepository(db::Database db) : db_(std::move(db)) {}

  // Bills each product of a project once, however often it is reported. Does nothing without a
  // project, a reference or a positive amount.
  Result<void> RecordMediaCost(const Context& ctx, const MediaCost& cost) const;

 private:
  db::Database db_;
};

}  // namespace loom::corvane::repository
