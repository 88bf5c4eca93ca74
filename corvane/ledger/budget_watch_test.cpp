/*
 * Runs budget checks on a test database that refuses to mark an alert as notified, and expects the
 * message to go out once and the row to catch up at a later check.
 */
#include "corvane/ledger/budget_watch.h"

#include "corvane/ledger/budget.h"
#include "corvane/ledger/entry_book.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::ledger {
namespace {

TEST(BudgetWatchTest, MarksANotifiedAlertAtTheNextCheckWhenTheFirstWriteFails) {
  const Context ctx = Context::Background();
  const test::EngineDatabase db;
  MUST(SaveLocalBudget(ctx, db, {.project_id = 7, .total = 100}));
  MUST(EntryBook(db).AddEntry(ctx, 7, {.type = "expense", .category = "other", .amount = 96}));
  // A new alert is pending, so its insertion still passes the constraint and only the later change
  // of status fails.
  MUST(db.Exec(ctx, "ALTER TABLE budget_alerts ADD CONSTRAINT stuck CHECK (status = 'pending')"));
  std::vector<std::string> sent;
  BudgetWatch watch(db, {.notify_channel = [&](const Context&, uint64_t, std::string_view text) {
                      sent.emplace_back(text);
                      return Result<void>();
                    }});
  const auto status = [&] { return MUST(watch.ListAlerts(ctx, 7)).at(0).status; };

  watch.CheckBudgetAlerts(ctx, 7);
  watch.CheckBudgetAlerts(ctx, 7);
  EXPECT_THAT(sent, ::testing::ElementsAre("项目 7 预算告急（已用 96.00%）"));
  EXPECT_EQ(status(), "pending");

  MUST(db.Exec(ctx, "ALTER TABLE budget_alerts DROP CONSTRAINT stuck"));
  // A check of another project is enough, since the marks still owed are kept per watch, not per
  // project.
  watch.CheckBudgetAlerts(ctx, 8);
  EXPECT_EQ(status(), "notified");
}

}  // namespace
}  // namespace loom::corvane::ledger
