/*
 * Runs the agent routes end to end through an ApiClient on a TestEngine, checking reply codes,
 * messages and stored results. Agents are made over HTTP by the fixture's helpers, while skills
 * and connectors are inserted straight into the engine. The default client acts for project 7, and
 * tests that need a stranger ask the engine for a client of project 8. Success is code 0; 1001 is
 * a validation error, 3000 a refusal and 4000 not found.
 */
#include "base/core/text.h"
#include "corvane/model/connector.h"
#include "corvane/model/skill.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using ::testing::ElementsAre;

class AgentOrgApi : public ::testing::Test {
 protected:
  // A tester of project 7 owned by u42, but for `changes`.
  std::string Hire(const std::string& name, const Json& changes = Json::Object()) {
    Json body{{"project_id", "7"},
              {"name", name},
              {"role", "test_expert"},
              {"type", "worker"},
              {"owner_id", "u42"}};
    // Merged last, so an entry in changes replaces the default of the same name.
    body.Merge(changes);
    return api.Post("/agent-org/agents", body).Ok()["agent_id"].String();
  }
  static std::string Path(const std::string& agent_id, std::string_view rest = "") {
    return fmt::format("/agent-org/agents/{}{}", agent_id, rest);
  }
  // Gives the reply code instead of insisting on success, because refusals are tested too.
  int Transfer(const std::string& agent_id, const std::string& owner) {
    return api.Post(Path(agent_id, "/transfer"), {{"owner_id", owner}}).code;
  }
  void Rate(const std::string& agent_id, double score, const std::string& rework = "") {
    api.Post("/agent-org/performance",
             {{"agent_id", agent_id}, {"quality_score", score}, {"rework_reason", rework}})
        .Ok();
  }

  // Must stay declared before api, which is initialised from it.
  test::TestEngine engine{test::TestEngine::AsHost};
  const test::ApiClient api = engine.api();
};

// Workers are ranked by their mean score: ann has (100 + 40) / 2 = 70 and bo has 75, so bo wins
// although ann has the best single rating.
TEST_F(AgentOrgApi, AManagerAssignsToTheBetterActiveWorker) {
  EXPECT_TRUE(api.Get("/agent-org/tree?project_id=7").Ok().IsNull());
  const auto boss = Hire("经理", {{"type", "manager"}});
  const auto ann = Hire("安", {{"parent_agent_id", boss}});
  const auto bo = Hire("波", {{"parent_agent_id", boss}});
  const Json tree = api.Get("/agent-org/tree?project_id=7").Ok();
  ASSERT_EQ(tree.size(), 1);
  // Children come in the order they were hired, so bo is second.
  EXPECT_EQ(tree[0]["children"][1]["agent"]["agent_id"], bo);
  Rate(ann, 100);
  Rate(ann, 40, "漏测");
  Rate(bo, 75);
  const auto assign = [&](const std::string& type) {
    return api.Post("/agent-org/assign", {{"manager_id", boss}, {"task_type", type}});
  };

  EXPECT_EQ(assign("qa").Ok()["assigned_agent"], bo);
  // With bo paused, only ann is left to choose, and the reason quotes her mean of 70.0.
  api.Put(Path(bo, "/status"), {{"status", "paused"}}).Ok();
  EXPECT_EQ(assign("qa").Ok()["reason"],
            "task_type=qa matched role=test_expert; selected by top quality score=70.0");
  // Everyone hired here is a test_expert, so neither role that finance asks for is filled.
  EXPECT_EQ(assign("finance").message,
            "no available worker agent with roles [data_analyst general_executor] in project 7");
  // An unknown type is echoed with only its first 64 of 100 characters, which keeps the message
  // short whatever the client sends.
  EXPECT_EQ(assign(Repeat("q", 100)).Summary(),
            "400 1001 no matching role for task_type=" + Repeat("q", 64) + "...");
  const Json summary = api.Get("/agent-org/performance/" + ann).Ok();
  // One of ann's two ratings carries a rework reason: 1 / 2 = 0.5.
  EXPECT_EQ(summary["rework_rate"], 0.5);
  EXPECT_EQ(summary["top_rework_reasons"]["漏测"], 1);
}

TEST_F(AgentOrgApi, OwnershipReachesThreeAgentsDown) {
  std::vector<std::string> chain{Hire("0")};
  for (int depth = 1; depth <= 4; ++depth) {
    // The links alternate: odd depths are owned by the agent before them, even depths have it as
    // parent and u1 as owner. Both kinds therefore have to be followed to get from the end of the
    // chain back to u42, who owns only the first agent.
    const Json link = depth % 2 == 0 ? Json{{"owner_id", "u1"}, {"parent_agent_id", chain.back()}}
                                     : Json{{"owner_id", chain.back()}};
    chain.push_back(Hire(std::to_string(depth), link));
  }
  // chain[4] is four links below the agent of u42, one too many, and the refused transfer leaves
  // its owner as it was.
  EXPECT_EQ(Transfer(chain[4], "u42"), 3000);
  EXPECT_EQ(api.Get(Path(chain[4])).Ok()["owner_id"], "u1");
  // chain[3] is within reach, as the transfer to system below shows, so these fail on the form of
  // the owner id alone.
  for (const char* malformed : {"u", "u4x", "System", "agent-"}) {
    EXPECT_EQ(Transfer(chain[3], malformed), 1001) << malformed;
  }
  EXPECT_EQ(Transfer(chain[3], "system"), 0);
  // The owner named here matches no agent of the test, and such an orphan can still be handed
  // over.
  EXPECT_EQ(Transfer(Hire("孤儿", {{"owner_id", "agent-gone"}}), "u9"), 0);
}

TEST_F(AgentOrgApi, ANameIsHeldByOneAgentOfAProjectThatIsNotInactive) {
  const auto ann = Hire("安");
  const Json again{{"project_id", "7"},
                   {"name", "安"},
                   {"role", "test_expert"},
                   {"type", "worker"},
                   {"owner_id", "u42"}};
  EXPECT_EQ(api.Post("/agent-org/agents", again).Summary(),
            "400 1001 name \"安\" is already taken by another agent of project 7");
  // Turning inactive frees the name, so a second agent can take it while the first one's row
  // remains.
  api.Put(Path(ann, "/status"), {{"status", "inactive"}}).Ok();
  const auto bo = Hire("安");
  EXPECT_NE(bo, ann);
  // Names are unique within a project, so project 8 may use the same one.
  EXPECT_EQ(engine.api({.project_id = "8"})
                .Post("/agent-org/agents", Json(again).Merge({{"project_id", "8"}}))
                .code,
            0);
}

TEST_F(AgentOrgApi, AnotherProjectSeesNothing) {
  const auto ann = Hire("安");
  const auto other = engine.api({.project_id = "8"});
  // Naming another project outright is forbidden, while another project's agent id, used below,
  // looks like one that does not exist.
  EXPECT_EQ(other.Get("/agent-org/agents?project_id=7").code, 3000);
  EXPECT_EQ(other.Post("/agent-org/agents", {{"project_id", "7"}}).code, 3000);
  EXPECT_EQ(other.Get(Path(ann)).code, 4000);
  // An empty body would clear the permissions if it got through, so the ownership check has to
  // come first.
  EXPECT_EQ(other.Put(Path(ann, "/permissions"), Json::Object()).code, 4000);
  EXPECT_EQ(other.Post("/agent-org/performance", {{"agent_id", ann}}).code, 4000);
  EXPECT_EQ(other.Post("/agent-org/assign", {{"manager_id", ann}}).code, 4000);
}

TEST_F(AgentOrgApi, AnAgentIsEquippedWithSkillsConnectorsAndPermissions) {
  const auto ann = Hire("安");
  engine.Insert(model::Skill{.skill_id = "s", .version = 1, .name = "写作"});
  const auto bind = [&](int version) {
    const Json binding{{"skill_id", "s"}, {"version", version}};
    return api.Post(Path(ann, "/skills"), {{"skills", Json::Array({binding})}}).message;
  };
  EXPECT_EQ(bind(1), "技能已绑定");
  // Only version 1 is stored. The failed bind leaves the earlier binding in place, as the count
  // below shows.
  EXPECT_EQ(bind(2), "skill s version 2 not found");
  EXPECT_EQ(api.Get(Path(ann, "/skills")).Ok().size(), 1);
  // A body without skills unbinds everything.
  api.Post(Path(ann, "/skills"), Json::Object()).Ok();
  EXPECT_EQ(api.Get(Path(ann, "/skills")).Ok().size(), 0);

  for (const int version : {1, 2}) {
    engine.Insert(model::Connector{.connector_id = "git", .version = version, .name = "Git"});
  }
  // Two versions of one connector are stored, and the list shows just the newer.
  EXPECT_THAT(test::Pluck(api.Get("/agent-org/connectors").Ok(), "version"), ElementsAre("2"));
  // Binding the same connector again replaces its scope instead of adding a second grant.
  for (const char* scope : {"read", "write"}) {
    api.Post(Path(ann, "/connectors"), {{"connector_id", "git"}, {"scope", scope}}).Ok();
  }
  EXPECT_THAT(test::Pluck(api.Get(Path(ann, "/connectors")).Ok(), "scope"), ElementsAre("write"));
  api.Delete(Path(ann, "/connectors/git")).Ok();
  EXPECT_EQ(api.Get(Path(ann, "/connectors")).Ok().size(), 0);

  EXPECT_EQ(api.Put(Path(ann, "/permissions"), {{"permissions", Json::Array({"fly"})}}).code, 1001);
  // As with task types, a long unknown key is cut to 64 characters in the message.
  EXPECT_EQ(api.Put(Path(ann, "/permissions"), {{"permissions", Json::Array({Repeat("f", 100)})}})
                .Summary(),
            "400 1001 invalid agent permission: " + Repeat("f", 64) + "...");
  api.Put(Path(ann, "/permissions"), {{"permissions", Json::Array({"read"})}}).Ok();
  EXPECT_EQ(api.Get(Path(ann, "/permissions")).Ok()["permissions"], Json::Array({"read"}));
}

}  // namespace
}  // namespace loom::corvane::handler
