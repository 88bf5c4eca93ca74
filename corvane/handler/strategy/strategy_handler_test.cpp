/*
 * Runs the strategy routes against a real engine and a model server whose replies are scripted,
 * either by a phrase in the prompt or in order of arrival. The tests cover how a plan is built and
 * replaced, how health is rated with and without a usable model reply, and how milestones are kept
 * to their project. Time moves only when a test advances the engine's clock.
 */
#include <future>

#include "corvane/app/wiring/feature_flags.h"
#include "corvane/model/strategy.h"
#include "corvane/model/token_billing_record.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using model::Milestone, model::StrategyPlan, test::ModelReply, test::Pluck;
using std::chrono::days;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::StartsWith;

// A phrase from the roadmap prompt, by which the scripted replies pick out that call.
constexpr auto kRoadmapRequest = "分阶段执行路线图";

class StrategyTest : public ::testing::Test {
 protected:
  test::ApiAnswer Generate() const {
    return engine.api().Post("/strategy/generate", {{"project_id", "7"}, {"project_info", "茶"}});
  }
  test::ApiAnswer Get(std::string_view what) const {
    return engine.api().Get(fmt::format("/strategy/{}?project_id=7", what));
  }
  void AddMilestones(int count, const char* status, Time target) const {
    for (int i = 0; i < count; ++i) {
      engine.Insert(
          Milestone{.project_id = "7", .name = "m", .target_date = target, .status = status});
    }
  }

  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};
};

TEST_F(StrategyTest, APlanIsStoredWithItsMilestonesAndReplacesTheEarlierOne) {
  // GetPlan answers success without data when there is no plan.
  EXPECT_FALSE(Get("plan").json.Has("data"));
  model.When("进行 SWOT 分析", R"({"strengths": ["产地"]})");
  model.When("进行市场分析", "看涨");
  model.When("制定战略规划", R"({"vision": "人人喝好茶"})");
  // The array follows some prose, so it has to be found within the reply. "明年" is not a date, yet
  // its milestone is kept and is listed ahead of the dated one.
  model.When(kRoadmapRequest, R"(如下 [{"phase": 1, "milestones": [
      {"name": "开张", "target_date": "2030-02-01"}, {"name": "盈利", "target_date": "明年"}]}])");
  const Json first = Generate().Ok();
  EXPECT_EQ(first["vision"], "人人喝好茶");
  // Keys that the model left out are stored as null.
  EXPECT_THAT(first["swot"].String(), HasSubstr(R"(["产地"],"weaknesses":null)"));
  // A market reply in plain words is not thrown away but kept as the industry trend.
  EXPECT_THAT(first["market"].String(), HasSubstr(R"("industry_trend":"看涨")"));
  EXPECT_THAT(Get("plan").Ok()["roadmap"].String(), HasSubstr("开张"));
  EXPECT_THAT(Pluck(Get("milestones").Ok(), "name"), ElementsAre("盈利", "开张"));
  // One bill for each model call: SWOT, market, strategy and roadmap.
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().Count()), 4);

  // A roadmap without phases is still the model's; only one that does not parse gives way.
  model.When(kRoadmapRequest, "[]");
  // Two generations run at once; the statuses checked below show that they do not both stay
  // active.
  test::Concurrently(2, [&](size_t) { return Generate().Ok(); });
  EXPECT_EQ(Get("plan").Ok()["roadmap"], "[]");
  // Both rows come from the first plan: archiving a plan keeps its milestones, and the empty
  // roadmaps added none.
  EXPECT_EQ(MUST(engine.Rows<Milestone>().Count()), 2);
  // The phase is a word where a number is expected, so this roadmap does not parse and a built-in
  // one takes its place.
  model.When(kRoadmapRequest, R"([{"phase": "一"}])");
  Generate().Ok();
  EXPECT_THAT(Get("plan").Ok()["roadmap"].String(), HasSubstr("项目启动与验证"));
  // One generation, then two together, then one more make four versions, of which only the last is
  // active.
  EXPECT_THAT(MUST(engine.Rows<StrategyPlan>().Order("version").Pluck<std::string>("status")),
              ElementsAre("archived", "archived", "archived", "active"));

  model.When("进行 SWOT 分析", ModelReply::Refusal(400));
  EXPECT_THAT(Generate().Summary(), StartsWith("500 6001 战略分析失败: swot: "));
  // Version 4 is still active, so a failed generation does not archive the plan before it.
  EXPECT_EQ(Get("plan").Ok()["version"], 4);
}

TEST_F(StrategyTest, BothAnalysesAreInFlightTogether) {
  // Each of the first two calls is answered only once the other has arrived.
  const auto after_both = [&](http::Request& request) {
    // Were the analyses run one after the other, the first would wait here for a second call that
    // could not come.
    model.Call(1);
    return ModelReply("{}").ToAnswer()(request);
  };
  model.server().Once("POST *", after_both);
  model.server().Once("POST *", after_both);
  Generate().Ok();
  // Either analysis may arrive first, so the two prompts are joined before they are searched.
  EXPECT_THAT(model.Prompt(0) + model.Prompt(1),
              ::testing::AllOf(HasSubstr("进行 SWOT 分析"), HasSubstr("进行市场分析")));
}

TEST_F(StrategyTest, TheRulesRateWhenTheModelStallsOrSaysNothing) {
  const Time now = engine.clock.Now();
  engine.Insert(StrategyPlan{.project_id = "7", .created_at = now - days(40)});
  // Together with the rows below this makes 10 milestones: 2 completed and 3 + 2 + 3 = 8 pending,
  // the totals that the prompt must show.
  AddMilestones(3, "pending", now - days(1));
  AddMilestones(2, "completed", now - days(1));
  AddMilestones(2, "pending", Time());
  AddMilestones(3, "pending", now + days(9));

  model.Next(ModelReply("{").ThenHang());
  // The request blocks until the clock moves, so it needs a thread of its own.
  auto stalled = std::async(std::launch::async, [&] { return Get("health").Ok(); });
  // Reading the prompt first makes sure the model call is under way before the clock is advanced
  // to end the wait.
  EXPECT_THAT(model.Prompt(0), HasSubstr(R"({"total":10,"pending":8,"in_progress":0,)"));
  engine.clock.Advance(8s);
  const Json report = stalled.get();
  EXPECT_EQ(report["score"], 58);
  EXPECT_EQ(report["overall"], "warning");

  // Both replies are valid JSON but hold no rating, so the score from the rules is used again.
  for (const char* nothing : {"null", "{}"}) {
    model.Next(nothing);
    EXPECT_EQ(Get("health").Ok()["score"], 58);
  }
  // The model's score is taken as it stands, but the project it names is overruled by the verified
  // one, and a "checked_at" that is no time does not spoil the rating.
  model.Next(R"({"score": 150, "project_id": "8", "checked_at": "今天"})");
  const Json rated = engine.api().Post("/strategy/health/check", {{"project_id", "7"}}).Ok();
  EXPECT_EQ(rated["score"], 150);
  EXPECT_EQ(rated["project_id"], "7");
}

TEST_F(StrategyTest, OnlyAMissingPlanIsAnUnknownHealth) {
  // This answer has no envelope, so its field is read from the top level.
  EXPECT_EQ(Get("health").json["overall"], "unknown");
  EXPECT_THAT(engine.api().Post("/strategy/health/check", {{"project_id", "7"}}).Summary(),
              StartsWith("500 5000 健康检查失败: "));
  // Without the table the query itself fails, which must not pass for a missing plan.
  MUST(engine.db.Exec(engine.ctx, "DROP TABLE strategy_plans"));
  EXPECT_EQ(Get("health").code, 5000);
}

TEST_F(StrategyTest, MilestonesStayWithinTheirProject) {
  // Strategy 5 belongs to project 8, so a listing that filtered by plan alone would show this row.
  const auto theirs = engine.Insert(Milestone{.project_id = "8", .strategy_id = 5, .name = "m"});
  const auto ours = engine.Insert(Milestone{.project_id = "7", .name = "m"});
  const auto put = [&](const Milestone& milestone, const Json& body) {
    return engine.api().Put(fmt::format("/strategy/milestones/{}", milestone.id), body).code;
  };
  EXPECT_EQ(put(theirs, {{"status", "delayed"}}), 4000);
  EXPECT_EQ(engine.api().Get("/strategy/milestones?strategy_id=5").Ok(), Json::Array());
  EXPECT_EQ(engine.api().Get("/strategy/milestones?project_id=8").code, 3000);
  EXPECT_EQ(put(ours, {{"status", "done"}}), 1000);

  EXPECT_EQ(put(ours, {{"status", "completed"}, {"description", "提前"}}), 0);
  // Going back to pending without a description must keep both the earlier text and the completion
  // time.
  EXPECT_EQ(put(ours, {{"status", "pending"}}), 0);
  const auto stored = MUST(engine.Rows<Milestone>().WhereID(ours.id).First());
  EXPECT_EQ(stored.description, "提前");
  EXPECT_TRUE(stored.completed_at);

  // Switched off last, so that the same kind of request that has just passed is now refused for
  // this reason alone.
  MUST(engine.Get<wiring::FeatureFlags>().service.Disable(engine.ctx, 7, "strategy"));
  EXPECT_EQ(put(ours, {{"status", "delayed"}}), 3000);
}

}  // namespace
}  // namespace loom::corvane::handler
