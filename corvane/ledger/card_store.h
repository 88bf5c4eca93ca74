#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/model/cockpit.h"

namespace loom::corvane::ledger {

// The cards of the projects' dashboards. The HTML of a card of the type "html" is sanitised on its
// way in, and again on its way out in case the rules have changed. What a card keeps is weighed
// against its project's room in `rows` (config::RowRoom). Thread-safe.
class CardStore {
 public:
  CardStore(db::Database db, const config::RowRoom& rows) : db_(std::move(db)), rows_(rows) {}

  // Creates the card when its id is 0, else replaces the content of its project's card of that id
  // or fails with code 4000. Gives the card as stored.
  Result<model::DashboardCard> SaveCard(const Context& ctx, model::DashboardCard card) const;
  // By position. A card may carry long texts, so a list reads the rows one at a time, each as
  // Shown gives it.
  db::Query<model::DashboardCard> ListCards(const Context& ctx, uint64_t project_id) const;
  // A stored card as it is answered: an HTML card's markup sanitized.
  static model::DashboardCard Shown(model::DashboardCard card);
  // An id that is not the project's deletes nothing and is no error.
  Result<void> DeleteCard(const Context& ctx, uint64_t project_id, uint64_t card_id) const;

 private:
  db::Query<model::DashboardCard> CardsOf(const Context& ctx, uint64_t project_id) const;

  const db::Database db_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::ledger
