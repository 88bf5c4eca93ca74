/*
 * Drives the feature endpoints through a test engine and compares the answers with the stored rows
 * and with what the flag service reports. The fixture's client acts for project 7, and its engine
 * has no model, so suggestions there come from the flags alone. The last test builds its own
 * engine around a scripted model server to check the prompt, the fallback and the billing.
 */
#include "corvane/app/wiring/feature_flags.h"
#include "corvane/model/task_queue.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using model::FeatureFlag;

class FeatureApi : public ::testing::Test {
 protected:
  // Asks the service directly, so it gives the state that takes effect, which may differ from the
  // stored row.
  bool IsEnabled(std::string_view key, uint64_t project = 7) {
    return engine.Get<wiring::FeatureFlags>().service.IsEnabled(engine.ctx, project, key);
  }

  test::ApiAnswer Switch(const std::string& key, bool enabled) {
    return api.Put("/features/" + key, {{"enabled", enabled}});
  }

  test::TestEngine engine;
  // Declared after `engine`, since members are initialised in the order of their declaration.
  const test::ApiClient api = engine.api();
};

TEST_F(FeatureApi, ANewProjectGetsTheDefaultsInKeyOrder) {
  const Json flags = api.Get("/features").Ok();

  EXPECT_THAT(test::Pluck(flags, "enabled"), ::testing::Each("true"));
  EXPECT_TRUE(std::ranges::is_sorted(test::Pluck(flags, "feature_key")));
  EXPECT_EQ(flags[0]["name"], "冲突仲裁");
  // The GET is the sole request so far, so it is the listing that stores the 13 rows.
  EXPECT_EQ(MUST(engine.Rows<FeatureFlag>().Count()), 13);
}

TEST_F(FeatureApi, ASwitchHoldsWithoutEarlierRowsUntilTheReset) {
  // Nothing has listed or reset the flags yet, so this default is answered with no row stored.
  EXPECT_TRUE(IsEnabled("arbitrator"));
  EXPECT_EQ(Switch("arbitrator", false).Ok(),
            Json({{"feature_key", "arbitrator"}, {"enabled", false}}));
  // The empty body leaves `enabled` at false and so switches backup off.
  api.Put("/features/backup", Json::Object()).Ok();
  EXPECT_FALSE(IsEnabled("arbitrator"));
  EXPECT_FALSE(IsEnabled("backup"));
  EXPECT_TRUE(IsEnabled("backup", 8));
  // Two keys were switched before the first listing, which still answers the full set and not just
  // those two.
  EXPECT_EQ(api.Get("/features").Ok().size(), 13);

  Switch("backup", true).Ok();
  EXPECT_TRUE(IsEnabled("backup"));

  EXPECT_EQ(api.Post("/features/init", {{"project_id", 7}}).Ok()[0]["enabled"], true);
  EXPECT_TRUE(IsEnabled("arbitrator"));
}

TEST_F(FeatureApi, AMandatoryFeatureIsOnWhateverIsStored) {
  // Inserted directly, because the API refuses to switch this feature off.
  engine.Insert(FeatureFlag{.project_id = 7, .feature_key = "trust_model", .enabled = false});

  EXPECT_TRUE(IsEnabled("trust_model"));
  EXPECT_EQ(api.Get("/features").Ok()[0]["enabled"], true);
  EXPECT_EQ(Switch("trust_model", false).Summary(),
            "403 3000 「渐进式信任」为安全底线功能，不允许关闭");
}

TEST_F(FeatureApi, AKeyOutsideTheCatalogueCountsOnlyWhenStored) {
  // The switch is answered as a success, yet without a stored row the unknown key stays off.
  Switch("ai_sql", true).Ok();
  EXPECT_FALSE(IsEnabled("ai_sql"));

  engine.Insert(FeatureFlag{.project_id = 7, .feature_key = "ai_sql", .enabled = true});
  // The reset keeps the stored row, and a key without a catalogue entry is shown under its own key
  // as the name.
  const Json kept = api.Post("/features/init", Json::Object()).Ok()[0];
  EXPECT_EQ(kept["name"], "ai_sql");
  EXPECT_EQ(kept["category"], "其它");
  EXPECT_TRUE(IsEnabled("ai_sql"));
}

TEST_F(FeatureApi, RefusalsWriteNothing) {
  // A PUT without a body fails at binding. Below, project 8 contradicts the verified 7, and 256
  // characters are one more than the name may have.
  EXPECT_EQ(api.Put("/features/backup").code, kErrInvalidRequest);
  EXPECT_EQ(api.Put("/features/backup", {{"project_id", 8}}).Summary(), "403 3000 无权限访问");
  EXPECT_EQ(api.Post("/features/init", {{"project_id", 8}}).Summary(), "403 3000 无权限访问");
  EXPECT_EQ(api.Post("/features/suggest", {{"project_name", std::string(256, 'p')}}).Summary(),
            "400 1001 「project_name」长度不能超过 255 个字符");
  EXPECT_EQ(MUST(engine.Rows<FeatureFlag>().Count()), 0);
}

TEST_F(FeatureApi, AnOutageLeavesEveryFeatureAtItsDefault) {
  Switch("backup", false).Ok();
  engine.db.TakeDown();

  // The stored `false` cannot be read now, so the default of true applies, while the listing
  // reports the error.
  EXPECT_TRUE(IsEnabled("backup"));
  EXPECT_THAT(api.Get("/features").Summary(), ::testing::StartsWith("500 5000 list flags: "));
}

TEST_F(FeatureApi, WithoutAModelTheSuggestionsAreWhatIsOff) {
  // Every default is on, so there is nothing to suggest.
  EXPECT_EQ(api.Post("/features/suggest", Json::Object()).Ok()["suggestions"], Json::Array());

  Switch("backup", false).Ok();
  const Json suggestions = api.Post("/features/suggest", Json::Object()).Ok()["suggestions"];
  ASSERT_EQ(suggestions.size(), 1);
  EXPECT_EQ(suggestions[0]["name"], "自动备份");
  EXPECT_EQ(suggestions[0]["priority"], "medium");
  EXPECT_EQ(suggestions[0]["should_enable"], false);
}

TEST(FeatureSuggestions, ComeFromTheModelWhenItsAnswerIsUsableAndEveryStartedCallIsBilled) {
  test::ModelServer llm;
  const test::TestEngine engine(llm.AsProvider());
  engine.Insert(model::TaskQueue{.task_id = "ours", .project_id = "7"});
  // Belongs to project 8 and must stay out of the count, which the prompt gives as 1.
  engine.Insert(model::TaskQueue{.task_id = "theirs", .project_id = "8"});
  engine.api().Put("/features/backup", {{"enabled", false}}).Ok();
  const auto summary_after = [&](const test::ModelReply& reply) {
    llm.Always(reply);
    return engine.api()
        .Post("/features/suggest", {{"project_name", "茶铺"}})
        .Ok()["summary"]
        .String();
  };

  // The code fence around the JSON is removed before it is parsed.
  EXPECT_EQ(summary_after("```json\n{\"summary\": \"开启备份\"}\n```"), "开启备份");
  for (const auto* part :
       {"## 项目名称\n茶铺\n", "- 任务数: 1\n", "## 未启用的功能\n- backup (自动备份): 定时"}) {
    EXPECT_THAT(llm.Prompt(), ::testing::HasSubstr(part));
  }

  for (const auto& unusable : {test::ModelReply("不是 JSON"), test::ModelReply("{}").ThenBreak(),
                               test::ModelReply::Refusal(400)}) {
    EXPECT_THAT(summary_after(unusable), ::testing::StartsWith("LLM 暂不可用"));
  }
  // Four suggestions were asked for and three are billed: the good answer, the one that is not
  // JSON and the one that broke off. The call refused with 400 never started.
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().Where("project_id = '7'").Count()), 3);
}

}  // namespace
}  // namespace loom::corvane::handler
