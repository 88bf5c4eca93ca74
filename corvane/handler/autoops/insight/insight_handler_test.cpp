/*
 * Exercises the objectives, daily-report and metrics routes through the API client. Each test
 * starts its own engine, inserts directly the rows that need a chosen time or score, and compares
 * the answers with values worked out by hand. The daily-report test also runs a model server and
 * moves the clock to an hour at which UTC and the database's zone disagree about the date.
 */
#include "corvane/model/acceptance.h"
#include "corvane/model/ai_report.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/change_log.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/org_document.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using testing::ElementsAre;

TEST(InsightHandlerTest, CreatesObjectivesAndLogsThem) {
  test::TestEngine engine;
  const auto api = engine.api();
  constexpr auto kPath = "/projects/7/autoops/objectives";
  EXPECT_EQ(api.Post(kPath, {{"title", ""}}).Summary(), "400 1001 参数校验失败");
  // Another project's objectives are refused with a code, not answered as an empty list.
  EXPECT_EQ(api.Get("/projects/8/autoops/objectives").code, 3000);

  // The values overshoot on purpose: a threshold of 1.5 and a weight of 2 both come back as 1, and
  // a key result at 3 of 2 makes the objective achieved without any status being sent.
  const Json child = api.Post(kPath, {{"title", "子"},
                                      {"parent_id", 5},
                                      {"kr", Json::Array({{{"target", 2}, {"current", 3}}})},
                                      {"weights", {{"quality", 2}}},
                                      {"escalation_threshold", 1.5}})
                         .Ok();
  EXPECT_EQ(child["escalation_threshold"], 1);
  // The weights are answered as JSON text, so they have to be parsed a second time.
  EXPECT_EQ(Json::ParseOrNull(child["weights"].String())["quality"], 1);
  EXPECT_EQ(api.Post(kPath, {{"title", "根"}}).Ok()["escalation_threshold"], 0.8);

  EXPECT_THAT(test::Pluck(api.Get(kPath).Ok()["list"], "title"), ElementsAre("根", "子"));
  EXPECT_THAT(
      test::Pluck(api.Get("/projects/7/autoops/objectives?status=achieved").Ok()["list"], "title"),
      ElementsAre("子"));
  // In order of writing: the objective with a parent was logged as an update, the root as a
  // creation.
  EXPECT_THAT(MUST(engine.Rows<model::ChangeLog>().Order("id").Pluck<std::string>("action")),
              ElementsAre("update", "create"));
}

TEST(InsightHandlerTest, AnswersTheDailyReportOfTheDateAskedOrWritesOneNow) {
  test::ModelServer model;
  test::TestEngine engine(model.AsProvider());
  // At 20:00 in UTC it is already the next day in the database's zone (UTC+8), which dates reports.
  const Time started = engine.clock.Now();
  // The clock is only moved forward. A start at 09:00 UTC advances 11 hours; at 21:00 that day's
  // 20:00 is already over, so the next day's is taken, 23 hours ahead.
  Time evening = started.StartOfDay(Zone::Utc()) + 20h;
  if (evening < started) evening += 24h;
  engine.clock.Advance(evening - started);

  const auto daily = [&](std::string_view date) {
    return engine.api().Get(fmt::format("/projects/7/autoops/daily-report?date={}", date)).Ok();
  };
  const auto written = [&] { return MUST(engine.Rows<model::AIReport>().Unscoped().Count()); };
  // 07:00 on 5 March in the database's zone, still 4 March in UTC.
  engine.Insert(model::AIReport{.project_id = "7",
                                .type = "daily",
                                .title = "旧报",
                                .created_at = Time::FromCivil({2021, 3, 4, 23}, Zone::Utc())});
  EXPECT_EQ(daily("2021-03-05")["summary"], "旧报");
  EXPECT_EQ(daily("2021-03-05")["date"], "2021-03-05");
  // Any form of the date that the database reads finds it too.
  EXPECT_EQ(daily("2021/3/5")["summary"], "旧报");
  EXPECT_EQ(daily("2021/3/5")["date"], "2021/3/5");
  // None of the four requests above wrote a report; the inserted one is still alone.
  EXPECT_EQ(written(), 1);

  // A date without a report of its own has one written now, answered under that date.
  const Json past = daily("2021-03-04");
  EXPECT_EQ(past["date"], "2021-03-04");
  // The title bears the day of writing, not the date that was asked for.
  EXPECT_EQ(past["summary"], fmt::format("经营日报 ({})", engine.clock.Now().Format(kDatePattern)));
  EXPECT_EQ(written(), 2);

  // Today is the database's day too, so today's report is then found, not written again.
  const Json now = daily("");
  // 20:00 UTC is 04:00 on the following day in this zone, so a report dated by UTC would fail
  // here.
  const std::string today = engine.clock.Now().Format(kDatePattern, Zone::China());
  EXPECT_EQ(now["date"], today);
  // The same time shows that the report written for the past date is the one found for today.
  EXPECT_EQ(now["generated_at"], past["generated_at"]);
  EXPECT_EQ(daily(today), now);
  EXPECT_EQ(written(), 2);

  // Text that is no date is not refused: it is echoed as the date, and one more report is written.
  EXPECT_EQ(daily("soon")["date"], "soon");
  EXPECT_EQ(written(), 3);
}

TEST(InsightHandlerTest, ComputesTheMetrics) {
  test::TestEngine engine;
  const auto metrics = [&] { return engine.api().Get("/projects/7/autoops/metrics").Ok(); };
  const Json fresh = metrics();
  // With nothing stored, these metrics are plain zeros, not nulls or errors.
  for (const char* key : {"quality_score", "customer_response_p95", "human_participation_rate",
                          "knowledge_growth", "negative_usage_refusals"}) {
    EXPECT_EQ(fresh[key], 0) << key;
  }

  const Time now = engine.clock.Now();
  Duration response = 0s;
  for (const std::string id : {"a", "b", "c", "d"}) {
    engine.Insert(model::AutoOpsTask{.project_id = "7", .task_id = id});
  }
  // Tasks a, b and c have nodes and d has none, which makes 3 of 4, or 75%; the node without a
  // task adds nothing. The response times are 10, 20, 30, 40 and 50 seconds.
  for (const char* task : {"a", "a", "b", "c", ""}) {
    response += 10s;
    model::HumanTaskNode node{.project_id = "7", .task_id = task};
    node.created_at = now;
    node.handled_at = now + response;
    engine.Insert(node);
  }
  engine.Insert(model::AcceptanceRecord{.accept_id = "1", .project_id = "7", .score = 6});
  engine.Insert(model::AcceptanceRecord{.accept_id = "2", .project_id = "7", .score = 9});
  // The expected growth of 1 fits the 29-day "sop" alone: the other "sop" is two days older, and
  // the handbook is of another type.
  for (const auto& [type, days] : {std::pair{"sop", 29}, {"sop", 31}, {"handbook", 1}}) {
    engine.Insert(
        model::OrgDocument{.project_id = "7", .type = type, .created_at = now - days * 24h});
  }

  const Json found = metrics();
  // The mean of 6 and 9.
  EXPECT_EQ(found["quality_score"], 7.5);
  // Interpolated between the sorted times: 0.95 of the way over four gaps is 3.8, so 40 + 0.8 * 10
  // = 48.
  EXPECT_NEAR(found["customer_response_p95"].Double(), 48, 1e-6);
  EXPECT_EQ(found["human_participation_rate"], 75);
  EXPECT_EQ(found["knowledge_growth"], 1);
}

}  // namespace
}  // namespace loom::corvane::handler
