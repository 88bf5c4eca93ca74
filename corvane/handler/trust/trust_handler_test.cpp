/*
 * Follows one agent through the trust routes, from its initial level over refused and accepted
 * changes to the audit, and then looks at the profiles from another project.
 */
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

TEST(TrustApi, ALevelChangeIsAuditedInTheCallersNameAndProject) {
  const test::TestEngine engine(test::TestEngine::AsHost);
  const auto api = engine.api();
  EXPECT_EQ(api.Get("/trust/profiles/a").Ok()["profile"]["trust_level"], "draft");
  EXPECT_EQ(api.Put("/trust/profiles/a/level", {{"level", "Draft"}}).Summary(),
            "400 1000 无效的信任等级: Draft (支持: none/draft/execute/autonomous)");
  // A long value is named by its beginning, not answered whole.
  EXPECT_EQ(api.Put("/trust/profiles/a/level", {{"level", std::string(1 << 20, 'x')}}).Summary(),
            "400 1000 无效的信任等级: " + std::string(64, 'x') +
                "... (支持: none/draft/execute/autonomous)");

  // Names a foreign operator and project on purpose: the audit must still show the caller, u42,
  // and project 8 must stay empty.
  const Json change{{"level", "execute"}, {"operator_id", "u1"}, {"project_id", "8"}};
  EXPECT_EQ(api.Put("/trust/profiles/a/level", change).Ok()["trust_level"], "execute");
  EXPECT_EQ(api.Put("/trust/profiles/a/level", change).message, "信任等级已更新");

  // One entry for two requests: setting the level that the agent already has isn't audited again.
  EXPECT_THAT(test::Pluck(api.Get("/trust/audit?limit=abc").Ok(), "approved_by"),
              ::testing::ElementsAre("u42"));
  EXPECT_EQ(api.Get("/trust/profiles").Ok().size(), 1);
  EXPECT_EQ(engine.api({.project_id = "8"}).Get("/trust/profiles").Ok(), Json::Array());
}

}  // namespace
}  // namespace loom::corvane::handler
