/*
 * Drives the template routes through the API of a TestEngine, with project 7 as the caller, and
 * touches rows or tables directly where a state can't be reached by a route. Every test gets a new
 * fixture and with it its own engine, so dropped tables or disabled switches stay within one test.
 * Refusals are compared by error code, or by a summary of HTTP status, code and message.
 */
#include "base/http/wire/escape.h"
#include "corvane/app/wiring/feature_flags.h"
#include "corvane/model/agent.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/project_config.h"
#include "corvane/model/project_template.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using model::ProjectConfig, model::ProjectTemplate, test::Pluck;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::StartsWith;

// The ID that seeding gives to the ecommerce template; the tests depend on the seeding order for
// it.
constexpr int kEcommerce = 1;

class TemplateTest : public ::testing::Test {
 protected:
  // Puts project 7 into the body, so a test that names another project has to call engine.api()
  // itself.
  test::ApiAnswer Post(const std::string& action, Json body) const {
    return engine.api().Post("/templates/" + action, body.Set("project_id", "7"));
  }
  // Takes Json, so that the ID can be sent as a number, a text or null.
  test::ApiAnswer Apply(const Json& id) const { return Post("apply", {{"template_id", id}}); }
  Json List(const std::string& query = "") const {
    return engine.api().Get("/templates" + query).Ok();
  }
  // Writes the column past the API, which lets a test store a config that is no JSON object.
  void SetConfig(std::string config) const {
    MUST(engine.Rows<ProjectConfig>().Where("TRUE").Update({{"config", config}}));
  }
  ProjectConfig Project() const { return MUST(engine.Rows<ProjectConfig>().First()); }
  Json Agents() const { return MUST(engine.Rows<model::Agent>().Order("id").Find()); }

  test::TestEngine engine;
};

TEST_F(TemplateTest, TheBuiltInOnesAreSeededOnceAndFilteredBeforeTheLimit) {
  engine.api().Post("/templates/3/increment-usage").Ok();
  // Starting again must neither seed a second set, which would list eight categories, nor reset
  // the use counted above, which puts content_media ahead of ecommerce.
  engine.Restart();
  EXPECT_THAT(Pluck(List(), "category"),
              ElementsAre("content_media", "ecommerce", "saas", "blockchain"));
  // content_media heads the full list, so a limit of 1 applied before the filter would leave no
  // match.
  EXPECT_THAT(Pluck(List("?limit=1&industry=" + http::PathEscape("跨境电商")), "name"),
              ElementsAre("跨境电商标准模板"));
  EXPECT_EQ(
      Json::ParseOrNull(List("?type=content_media")[0]["preset_budget"].String())["meltdown_limit"]
          .NumberText(),
      "3600");
}

TEST_F(TemplateTest, ApplyingIsRepeatableAndKeepsOtherSettings) {
  SetConfig(R"({"org_stage": "startup"})");
  Apply(kEcommerce).Ok();
  // Parsed from text because a double would lose the trailing zero that the next check looks for.
  const Json overrides = MUST(Json::Parse(R"({"rate": 1.50})"));
  EXPECT_THAT(Post("apply", {{"template_id", "1"}, {"overrides", overrides}})
                  .Ok()["applied_config"]
                  .String(),
              HasSubstr("1.50"));

  // The template was applied twice, yet each agent exists once.
  EXPECT_THAT(Pluck(Agents(), "name"),
              ElementsAre("CEO Agent", "Product Manager", "Marketer", "Customer Service"));
  EXPECT_EQ(Project().budget_total, 5000);
  const Json config = MUST(Json::Parse(Project().config));
  EXPECT_EQ(config["org_stage"], "startup");
  EXPECT_THAT(config["template_flow_yaml"].String(), StartsWith("产品调研 → "));
  EXPECT_EQ(engine.api().Get("/templates/1").Ok()["usage_count"], 2);

  // Valid JSON that is no object is refused, whereas null below counts as a config without
  // settings.
  SetConfig("[1]");
  EXPECT_EQ(Apply(kEcommerce).code, 5001);
  SetConfig("null");
  Apply(kEcommerce).Ok();
  EXPECT_THAT(Project().config, HasSubstr("template_flow_yaml"));
}

TEST_F(TemplateTest, SinksFormAChainOfVersions) {
  Apply(kEcommerce).Ok();
  // Gives the project an approval node, whose title has to turn up in the sunk template.
  engine.Insert(model::HumanTaskNode{.project_id = "7", .title = "放行"});
  const Json first = Post("sink", {{"name", "Alpha"}}).Ok();
  // Sinking under a taken name makes a new version that points to its predecessor; export, further
  // down, refuses such a name.
  const Json second = Post("sink", {{"name", "Alpha"}}).Ok();
  EXPECT_EQ(first["name"], "Alpha");
  EXPECT_EQ(second["name"], "Alpha v2");
  EXPECT_EQ(second["parent_template_id"], first["id"]);
  EXPECT_EQ(second["enabled"], true);
  EXPECT_THAT(second["approval_nodes"].String(), HasSubstr("放行"));
  // Both sides are parsed, so that differences in spacing don't count.
  EXPECT_EQ(Json::ParseOrNull(second["preset_agent_config"].String()),
            Json::ParseOrNull(List()[0]["preset_agent_config"].String()));
  EXPECT_EQ(Post("export", {{"name", "Alpha"}}).Summary(), "400 1000 模板名称已存在: Alpha");
  EXPECT_EQ(Post("export", {{"name", "Beta"}}).Ok()["kind"], "builtin");
}

TEST_F(TemplateTest, AProjectThatCannotBeReadInFullStoresNothing) {
  // Without this table sink already fails; export is tried once the agents are gone too.
  MUST(engine.db.Exec(engine.ctx, "DROP TABLE human_task_nodes"));
  EXPECT_EQ(Post("sink", {{"name", "Alpha"}}).code, 5001);
  MUST(engine.db.Exec(engine.ctx, "DROP TABLE agents CASCADE"));
  EXPECT_EQ(Post("export", {{"name", "Alpha"}}).code, 5001);
  // Just the four seeded templates remain, so neither failure left a row behind.
  EXPECT_EQ(List().size(), 4);
}

TEST_F(TemplateTest, RefusalsChangeNothing) {
  EXPECT_EQ(engine.api().Get("/templates/abc").Summary(), "400 1000 无效的模板ID: abc");
  EXPECT_EQ(engine.api().Post("/templates/99/increment-usage").Summary(), "404 4000 模板不存在");
  // Categories are matched exactly: saas is one, SaaS is not.
  EXPECT_EQ(Post("export", {{"name", "a"}, {"category", "SaaS"}}).code, 1000);
  EXPECT_EQ(Apply("abc").code, 1002);
  EXPECT_EQ(Apply(nullptr).code, 1002);
  EXPECT_EQ(engine.api().Post("/templates/apply", {{"template_id", 1}, {"project_id", "8"}}).code,
            3000);
  // The preset agent has a name but no role, which is found only when the template is applied.
  const auto roleless =
      engine.Insert(ProjectTemplate{.name = "x", .preset_agent_config = R"([{"name": "甲"}])"});
  EXPECT_EQ(Apply(roleless.id).code, 1000);
  MUST(engine.Rows<ProjectTemplate>().WhereID(2).Update({{"enabled", false}}));
  EXPECT_EQ(Apply(2).Summary(), "400 1000 模板已禁用");
  // Comes last, since with the switch off every later apply would answer 3000 and hide its own
  // code.
  MUST(engine.Get<wiring::FeatureFlags>().service.Disable(engine.ctx, 7, "project_template"));
  EXPECT_EQ(Apply(kEcommerce).code, 3000);
  EXPECT_EQ(Agents().size(), 0);
}

}  // namespace
}  // namespace loom::corvane::handler
