#pragma once

#include <utility>

#include "base/db/database.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// /api/v1/ledger/paper: a person's window on the project's paper trading. It can cancel an order,
// but never approve or fill one.
class PaperHandler {
 public:
  explicit PaperHandler(db::Database db) : db_(std::move(db)) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> PaperPositions(Request& request);
  Result<Reply> PaperOrders(Request& request);
  Result<Reply> PaperSummary(Request& request);
  Result<Reply> PaperCancelOrder(Request& request);

  const db::Database db_;
};

}  // namespace loom::corvane::handler
