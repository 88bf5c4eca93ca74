#include "base/core/text.h"
#include "corvane/app/wiring/task_queue.h"
#include "corvane/model/cockpit.h"
#include "corvane/model/ledger.h"
#include "corvane/model/task_queue.h"
#include "testing/basics/assertions.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using test::Pluck;
using ::testing::ElementsAre, ::testing::StartsWith;

class LedgerTest : public ::testing::Test {
 protected:
  static std::string At(std::string_view path, std::string_view query = "") {
    return fmt::format("/ledger/{}?project_id=7&{}", path, query);
  }
  test::ApiAnswer Add(const Json& changes) const {
    Json entry{{"type", "expense"}, {"category", "other"}, {"amount", 1}};
    return api_.Post(At("entries"), entry.Merge(changes));
  }
  Json Get(std::string_view path, std::string_view query = "") const {
    return api_.Get(At(path, query)).Ok();
  }
  // A restart lets the background checks finish.
  std::vector<std::string> SettledAlerts() {
    engine_.Restart();
    api_ = engine_.api();
    return Pluck(Get("alerts"), "status");
  }

  test::TestEngine engine_;
  test::ApiClient api_ = engine_.api();
};

TEST_F(LedgerTest, AlertsOnceAndPausesTheProjectWhenItsBudgetIsGone) {
  EXPECT_EQ(api_.Put(At("budget"), {{"total", 1000}}).Ok()["critical_threshold"], 95);
  Add({{"amount", 792}}).Ok();
  EXPECT_EQ(Get("budget")["alert_level"], "ok");
  test::Concurrently(8, [&](size_t i) { return Add({{"reference", std::to_string(i)}}).Ok(); });
  EXPECT_EQ(Get("budget")["alert_level"], "warning");
  test::Concurrently(
      6, [&](size_t i) { return Add({{"amount", 25}, {"reference", std::to_string(i)}}).Ok(); });
  EXPECT_EQ(Get("budget")["alert_level"], "critical");
  EXPECT_THAT(SettledAlerts(), ElementsAre("pending"));

  api_.Post(At(fmt::format("alerts/{}/resolve", Get("alerts")[size_t{0}]["id"]))).Ok();
  Add({{"type", "income"}}).Ok();
  EXPECT_THAT(SettledAlerts(), ElementsAre("pending", "resolved"));

  engine_.Get<wiring::TaskQueue>().engine.Stop();
  for (const auto& [project, status] : std::vector<std::pair<std::string, std::string>>{
           {"7", "pending"}, {"7", "running"}, {"7", "failed"}, {"8", "running"}}) {
    engine_.Insert(model::TaskQueue{
        .task_id = project + status, .project_id = project, .title = "t", .status = status});
  }
  Add({{"amount", 50}}).Ok();
  EXPECT_EQ(Get("budget")["alert_level"], "exhausted");
  const auto statuses = [&] {
    return MUST(engine_.Rows<model::TaskQueue>().Order("id").Pluck<std::string>("status"));
  };
  ASSERT_TRUE(test::Eventually([&] { return statuses()[0] == "paused"; }));
  EXPECT_THAT(statuses(), ElementsAre("paused", "paused", "failed", "running"));
  const Json alerts = Get("alerts");
  EXPECT_THAT(Pluck(alerts, "status"), ElementsAre("paused", "pending", "resolved"));
  EXPECT_EQ(alerts[size_t{0}]["message"],
            "项目 7 预算已耗尽（已用 1000.00 / 预算 1000.00），自动暂停");
}

TEST_F(LedgerTest, ListsAndSumsTheProjectsEntries) {
  engine_.Insert(
      model::ProjectLedger{.project_id = 8, .type = "income", .category = "other", .amount = 9});
  Add({{"type", "income"},
       {"category", "revenue"},
       {"amount", 100},
       {"occurred_at", "2026-02-11T12:00:00Z"}})
      .Ok();
  Add({{"category", "salary"}, {"amount", 30}, {"occurred_at", "2026-03-04T12:00:00Z"}}).Ok();
  const Json cut =
      Add({{"description", Repeat("长", 600)}, {"occurred_at", "2026-05-06T12:00:00Z"}}).Ok();
  EXPECT_EQ(cut["description"], Repeat("长", 512));

  const Json page = Get("entries", "type=expense&per_page=1000&page=-3");
  EXPECT_THAT(Pluck(page["list"], "category"), ElementsAre("other", "salary"));
  EXPECT_EQ(page["per_page"], 500);
  EXPECT_EQ(
      Get("summary", "end=2026-03-04T12:00:00Z"),
      Json({{"total_income", 100}, {"total_expense", 30}, {"net_profit", 70}, {"entry_count", 2}}));
  EXPECT_THAT(Pluck(Get("breakdown"), "category"), ElementsAre("salary", "other", "revenue"));
  EXPECT_EQ(Get("timeseries", "granularity=quarter"),
            Json::Array({Json{{"bucket", "2026-Q1"}, {"income", 100}, {"expense", 30}},
                         Json{{"bucket", "2026-Q2"}, {"income", 0}, {"expense", 1}}}));
  EXPECT_THAT(Pluck(Get("timeseries", "granularity=week"), "bucket"),
              ElementsAre("2026-07", "2026-10", "2026-19"));

  MUST(engine_.db.Exec(engine_.ctx, "DROP TABLE project_ledger"));
  EXPECT_EQ(api_.Get(At("timeseries")).code, 5000);
}

TEST_F(LedgerTest, AnswersANewEntryAsStored) {
  const Json added =
      Add({{"amount", 960.12345}, {"occurred_at", "2026-05-06T12:00:00.1234567+08:00"}}).Ok();
  EXPECT_EQ(added["amount"], 960.1235);
  EXPECT_EQ(added["occurred_at"], "2026-05-06T04:00:00.123456Z");
  EXPECT_EQ(Get("entries")["list"][size_t{0}], added);
}

TEST_F(LedgerTest, RefusesBadRequests) {
  EXPECT_EQ(api_.Get("/ledger/summary").Summary(), "400 1000 project_id is required");
  EXPECT_EQ(api_.Get("/ledger/summary?project_id=8").Summary(), "403 3000 无权限访问");
  EXPECT_EQ(Add({{"type", "Income"}, {"category", "tax"}}).Summary(),
            "400 1001 无效的流水类型: Income");
  EXPECT_EQ(Add({{"category", "tax"}}).Summary(), "400 1001 无效的分类: tax");
  EXPECT_EQ(Add({{"amount", 1e8}}).code, 1002);
  EXPECT_EQ(api_.Put(At("budget"), {{"total", -1}}).code, 1002);
  EXPECT_EQ(api_.Get(At("timeseries", "granularity=year")).code, 1001);
  EXPECT_THAT(api_.Get(At("summary", "start=2026-01-01")).Summary(),
              StartsWith("400 1001 [1001] 参数 start 非法"));
  EXPECT_EQ(api_.Post(At("alerts/0/resolve")).Summary(), "400 1000 无效的 alert_id");
}

TEST_F(LedgerTest, KeepsCardsCleanAndWithinTheirProject) {
  using model::DashboardCard;
  const std::string dirty =
      R"html(<script>x()</script><a onclick="x()" href="javascript:x()">a</a>)html";
  const std::string clean = R"(<a rel="noopener noreferrer">a</a>)";
  const auto foreign = engine_.Insert(DashboardCard{.project_id = 8, .title = "theirs"});
  engine_.Insert(DashboardCard{
      .project_id = 7, .title = "old", .type = "html", .html_option = dirty, .position = 1});

  Json card{{"title", "new"}, {"type", "html"}, {"html_option", dirty}};
  const Json saved = api_.Post(At("cards"), card).Ok();
  EXPECT_EQ(MUST(engine_.Rows<DashboardCard>().WhereID(saved["id"].Uint()).First()).html_option,
            clean);
  EXPECT_THAT(Pluck(Get("cards"), "html_option"), ElementsAre(clean, clean));

  const Json moved =
      api_.Post(At("cards"), card.Merge({{"id", saved["id"]}, {"position", 2}})).Ok();
  EXPECT_EQ(moved["created_at"], saved["created_at"]);
  EXPECT_THAT(Pluck(Get("cards"), "title"), ElementsAre("old", "new"));

  EXPECT_EQ(api_.Post(At("cards"), card.Set("id", foreign.id)).code, 4000);
  EXPECT_EQ(api_.Post(At("cards"), card.Set("project_id", 8)).code, 3000);
  // Another project's card is to this project a card that does not exist: the delete answers as
  // for no card at all, and removes nothing.
  const auto remove = [&](uint64_t id) {
    return api_.Delete(At(fmt::format("cards/{}", id))).Summary();
  };
  const std::string missing = remove(foreign.id + 100);
  EXPECT_EQ(missing, "200 0 卡片已删除");
  EXPECT_EQ(remove(foreign.id), missing);
  EXPECT_EQ(remove(saved["id"].Uint()), missing);
  EXPECT_THAT(MUST(engine_.Rows<DashboardCard>().Order("id").Pluck<std::string>("title")),
              ElementsAre("theirs", "old"));
}

}  // namespace
}  // namespace loom::corvane::handler
