/*
 * Stores dashboard cards and passes the markup of HTML cards through the sanitiser, both before a
 * write and when Shown prepares a stored card. Reads, updates and deletions all start from
 * CardsOf, so an id that belongs to another project matches no row. Creating and updating run
 * inside the row room's Keep, which is told the size of the card's texts.
 */
#include "corvane/ledger/card_store.h"

#include <algorithm>
#include <utility>

#include "base/db/stored_form.h"
#include "corvane/errors/errors.h"
#include "corvane/ledger/card_html.h"

namespace loom::corvane::ledger {
namespace {

using model::DashboardCard;

constexpr auto kHtmlCardType = "html";

// Cards of other types keep their html_option as it was given.
void Sanitize(DashboardCard& card) {
  if (card.type == kHtmlCardType) card.html_option = SanitizeCardHTML(card.html_option);
}

}  // namespace

Result<DashboardCard> CardStore::SaveCard(const Context& ctx, DashboardCard card) const {
  if (card.project_id == 0) return Error("project_id required");
  for (const auto& [column, text] : {std::pair{"title", &card.title},
                                     {"type", &card.type},
                                     {"chart_key", &card.chart_key},
                                     {"created_by", &card.created_by}}) {
    TRY(db::CheckTextLength(DashboardCard::Table(), column, *text));
  }
  // Has to come before the sizes are added up: sanitising can change the length of html_option,
  // and the text to weigh is the one that gets stored.
  Sanitize(card);
  const uint64_t kept = card.title.size() + card.type.size() + card.chart_key.size() +
                        card.sql_text.size() + card.html_option.size() + card.created_by.size();
  const std::string project = std::to_string(card.project_id);
  if (card.id == 0) {
    TRY(rows_.Keep(ctx, project, kept, [&] { return db_.Create(ctx, card); }));
    return card;
  }
  const auto stored = CardsOf(ctx, card.project_id).WhereID(card.id);
  TRY(rows_.Keep(ctx, project, kept, [&]() -> Result<void> {
    TRY(stored.UpdateFrom(card, {"title", "type", "chart_key", "sql_text", "html_option",
                                 "refresh_interval", "position", "created_by"}));
    return {};
  }));
  // Reading the row back is what turns an id without a card in this project into kErrNotFound.
  return stored.FirstOr(Fail(kErrNotFound));
}

db::Query<DashboardCard> CardStore::ListCards(const Context& ctx, uint64_t project_id) const {
  return CardsOf(ctx, project_id).Order("position, id");
}

DashboardCard CardStore::Shown(DashboardCard card) {
  Sanitize(card);
  return card;
}

Result<void> CardStore::DeleteCard(const Context& ctx, uint64_t project_id,
                                   uint64_t card_id) const {
  TRY(CardsOf(ctx, project_id).WhereID(card_id).Delete());
  return {};
}

db::Query<DashboardCard> CardStore::CardsOf(const Context& ctx, uint64_t project_id) const {
  return db_.From<DashboardCard>(ctx).Where("project_id = ?", project_id);
}

}  // namespace loom::corvane::ledger
