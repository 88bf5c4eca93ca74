/*
 * Tests the organisation routes end to end: requests go through the HTTP API of a running engine,
 * and the outcome is checked both in the answers and in the rows of a real PostgreSQL database.
 * Failures are provoked inside the database, by constraints that refuse each row, rules that
 * swallow updates or a table lock, so that the production code runs unchanged. Time comes from the
 * engine's clock, which a test can move forward. Most cases act on project 7; project 8 serves to
 * show that requests stay within their project.
 */
#include <thread>

#include <gmock/gmock.h>

#include "corvane/app/wiring/evolution.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/evo/metrics.h"
#include "corvane/evo/skill_maturity.h"
#include "corvane/evo/stage_state.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/acceptance.h"
#include "corvane/model/amoeba.h"
#include "corvane/model/guided_session.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/org_document.h"
#include "corvane/model/org_stage.h"
#include "corvane/model/project_config.h"
#include "corvane/model/resource_budget.h"
#include "corvane/model/role_template.h"
#include "corvane/model/role_version.h"
#include "corvane/model/sales.h"
#include "corvane/model/skill.h"
#include "corvane/model/task_queue.h"
#include "testing/auto_ops/auto_ops_fixture.h"
#include "testing/basics/concurrently.h"

namespace loom::corvane::handler {
namespace {

using namespace model;
using test::Pluck;
using testing::ElementsAre, testing::HasSubstr, testing::UnorderedElementsAre;

// Shortens the requests and rows that the cases share. Read demands success, whereas Send, Dial
// and Decide give back the whole answer, so that a refusal can be examined as well.
class OrgTest : public test::AutoOpsFixture {
 protected:
  Json Read(const std::string& route) { return engine.api().Get(kOrg + route).Ok(); }
  test::ApiAnswer Send(const std::string& route, const Json& body = {}) {
    return engine.api().Post(kOrg + route, body);
  }
  test::ApiAnswer Dial(const std::string& dimension, double value) {
    return engine.api().Put(kOrg + "/regulations/" + dimension, {{"value", value}});
  }
  test::ApiAnswer Decide(const std::string& id, const std::string& verb, const Json& body = {}) {
    return Send("/advice/" + id + "/" + verb, body);
  }
  // Names no roles, so the transition is only proposed and the answer carries an advice_id.
  std::string Propose(const char* stage) {
    return Send("/transition", {{"target_stage", stage}}).Ok()["advice_id"].String();
  }

  // The condition is put in as plain SQL, which allows JSON paths and LIKE.
  template <typename R>
  int64_t Count(std::string_view condition = "TRUE") {
    return MUST(engine.Rows<R>().Where(condition).Count());
  }
  GrowthAdvice Advice(const std::string& id) {
    return MUST(engine.Rows<GrowthAdvice>().Where("advice_id = ?", id).First());
  }
  // Puts advice straight into the table, without any sensing, so that its ID and content are
  // known. The cost of 60 matters to the case that sets a budget of 50.
  void AdviseRole(const char* id, const char* type = "role_add", const char* skills = "[]") {
    engine.Insert(GrowthAdvice{.project_id = "7",
                               .advice_id = id,
                               .type = type,
                               .title = "增员",
                               .role_key = "fullstack_dev",
                               .role_name = "开发",
                               .skills_draft = skills,
                               .est_monthly_cost = 60});
  }
  void Queue(int count, const std::string& status) {
    for (int i = 0; i < count; ++i) {
      // The number runs on over several calls, so a test can queue in steps: Queue(20) and then
      // Queue(1) give t1 to t21.
      engine.Insert(TaskQueue{.task_id = fmt::format("t{}", ++tasks_),
                              .project_id = "7",
                              .title = "t",
                              .status = status,
                              .agent_role = "seo_expert"});
    }
  }
  // Books revenue at the engine's present time and returns the row, so that a test can delete it
  // again. The ledger keeps its project as a number, unlike the other tables here.
  ProjectLedger Earn(double amount) {
    return engine.Insert(ProjectLedger{.project_id = 7,
                                       .type = "income",
                                       .category = "revenue",
                                       .amount = amount,
                                       .occurred_at = engine.db.Now()});
  }
  void Configure(const db::Assignments& changes) {
    // Exactly one row has to change; an update that hits nothing would leave the test running on
    // default settings. The assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(MUST(engine.Rows<ProjectConfig>().Where("project_id = '7'").Update(changes)), 1);
  }
  void Sql(std::string_view statement) { MUST(engine.db.Exec(engine.ctx, statement)); }
  // For calling the evo functions directly, past the HTTP layer.
  evo::Project Project() { return {engine.ctx, engine.db, "7"}; }

  const std::string kOrg = "/projects/7/org";

 private:
  int tasks_ = 0;
};

TEST_F(OrgTest, SeedsOnceAndStaysInsideTheProject) {
  // A changed name shows whether the restart seeds again: neither may the four stages be doubled,
  // nor the edited one be overwritten.
  Sql("UPDATE org_stages SET name = 'x' WHERE stage_id = 'growth'");
  engine.Restart();
  EXPECT_EQ(Count<OrgStage>(), 4);
  EXPECT_EQ(Count<OrgStage>("name = 'x'"), 1);
  EXPECT_EQ(Count<CapabilityCatalog>(), 19);
  EXPECT_EQ(Read("/stage")["stage_id"], "startup");
  EXPECT_EQ(Read("/stage")["maturity"], "not_reached");
  // Two ways of reaching outside: a path that names a project which is not admitted, and, below, a
  // proper path with the advice of another project.
  EXPECT_EQ(engine.api().Get("/projects/8/org/stage").code, 3000);
  engine.Insert(
      GrowthAdvice{.project_id = "8", .advice_id = "a", .type = "role_add", .title = "t"});
  EXPECT_EQ(Decide("a", "accept").code, 4000);
  EXPECT_TRUE(
      evo::SetProjectStage(Project(), {}, "growth").error().Is(evo::kErrStageStaleExpectation));
}

TEST_F(OrgTest, SensingStoresItsJudgementAndAdvisesOnce) {
  // The foreign key "kept" shows that sensing adds its judgement to the configuration rather than
  // replacing it.
  Configure({{"config", R"({"kept": 1})"}});
  Queue(50, "completed");
  // The stage asks for a revenue of 5000. 4990 and the deleted 9 make 4999, which is only
  // approaching; the 1 added later makes 5000, which is reached. Were the deleted entry left out,
  // the sum would stop at 4991.
  Earn(4990);
  // Revenue counts its entries as they stand, those marked deleted too.
  MUST(engine.Rows<ProjectLedger>().WhereID(Earn(9).id).Delete());
  EXPECT_EQ(Send("/stage/sense").Ok()["maturity"], "approaching");
  Earn(1);
  // The second pass finds the same state and must not repeat the advice.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Send("/stage/sense").Ok()["maturity"], "reached");
  EXPECT_THAT(Pluck(Read("/advice"), "type"), ElementsAre("stage_upgrade", "role_add"));
  EXPECT_EQ(Count<ProjectConfig>(
                "config->>'kept' = '1' AND config->'org_stage'->>'maturity' = 'reached'"),
            1);
  // Each of the three sensings leaves a trace, even the one that changed nothing.
  EXPECT_EQ(Read("/decision-traces?entity_type=org_stage").size(), 3U);
}

TEST_F(OrgTest, ABacklogAboveTwentyAsksForItsBusiestRole) {
  // Exactly 20 is not yet a backlog; the single task queued next makes 21 and brings the advice.
  Queue(20, "running");
  Send("/stage/sense").Ok();
  EXPECT_EQ(Count<GrowthAdvice>(), 0);
  Queue(1, "running");
  Send("/stage/sense").Ok();
  EXPECT_THAT(Pluck(Read("/advice"), "reason"),
              ElementsAre("负载缺口：未完成积压任务 21 条（阈值 20），建议新增岗位 seo_expert。"));

  // These two roles already have an active agent, so advice for them is to scale out, not to add a
  // role.
  for (const char* role : {"test_expert", "devops_expert"}) {
    engine.Insert(Agent{.agent_id = role,
                        .project_id = "7",
                        .name = role,
                        .role = role,
                        .type = "worker",
                        .status = "active"});
  }
  // None of these 21 tasks names a role, yet devops_expert is advised, which their name points to.
  // Once task 0 is assigned to test_expert, the next sensing advises that role as well.
  for (int i = 0; i < 21; ++i) {
    engine.Insert(
        AutoOpsTask{.project_id = "7", .task_id = std::to_string(i), .name = "devops monitoring"});
  }
  Send("/stage/sense").Ok();
  UpdateTask("0", {{"role_id", "test_expert"}});
  Send("/stage/sense").Ok();
  // The newest advice comes first.
  EXPECT_THAT(Pluck(Read("/advice"), "role_key"),
              ElementsAre("test_expert", "devops_expert", "seo_expert"));
  EXPECT_EQ(Count<GrowthAdvice>("type = 'scale_out' AND priority = 'optional'"), 2);
}

TEST_F(OrgTest, AnExpansionHappensWholeAndOnceAndCanBeTakenBack) {
  // The skill that the draft names does not exist yet, so the first acceptance has to fail and
  // leave the advice pending.
  AdviseRole("a", "role_add", R"(["sql"])");
  // Less than the advice's monthly cost of 60. That does not stop the expansion, but it is logged
  // once as budget_warn.
  Configure({{"ai_budget", 50}});
  EXPECT_EQ(Decide("a", "accept").Summary(), "400 1001 技能 sql 不存在于技能库");
  EXPECT_EQ(Advice("a").status, "pending");
  // Of the two versions the new agent has to get the later one, as the count for version 2 shows
  // below.
  for (const int version : {1, 2})
    engine.Insert(Skill{.skill_id = "sql", .version = version, .name = "s"});
  // CHECK (FALSE) refuses every new row, so saving the role's document fails. Nothing of the
  // expansion may remain then: no agent, no chart node, no role version.
  Sql("ALTER TABLE org_documents ADD CONSTRAINT broken CHECK (FALSE)");
  EXPECT_THAT(Decide("a", "accept").message, HasSubstr("保存岗位档案失败"));
  EXPECT_EQ(Count<Agent>() + Count<OrgChartNode>() + Count<RoleVersion>(), 0);
  EXPECT_EQ(Advice("a").status, "pending");
  Sql("ALTER TABLE org_documents DROP CONSTRAINT broken");

  // Two acceptances at the same moment: one wins, the other is told 1001, and the counts below
  // prove that a single agent was made.
  EXPECT_THAT(test::Concurrently(
                  2, [&](size_t) { return Decide("a", "accept", {{"role_name", "老王"}}).code; }),
              UnorderedElementsAre(0, 1001));
  EXPECT_EQ(Count<Agent>("status = 'active' AND type = 'worker' AND owner_id = 'u42'"), 1);
  EXPECT_EQ(Count<AgentSkill>("version = 2"), 1);
  EXPECT_EQ(Count<RoleVersion>("status = 'active'"), 1);
  EXPECT_EQ(Count<TestRunRecord>("passed"), 1);
  EXPECT_THAT(MUST(engine.Rows<OrgDocument>().First()).content, HasSubstr("- 技能白名单：sql\n\n"));
  EXPECT_EQ(Changes("budget_warn").size(), 1U);

  // The change log keeps the new agent's ID as the point to roll back to, which gives the test the
  // ID for the figures below.
  const std::string agent = Changes("expand").at(0).rollback_point;
  // One pass out of two verdicts gives the success rate of 0.5 expected below.
  for (const char* verdict : {"pass", "redo"}) {
    engine.Insert(AcceptanceRecord{
        .accept_id = verdict, .project_id = "7", .executor_id = agent, .verdict = verdict});
  }
  engine.Insert(AmoebaDailyStat{.project_id = "7",
                                .role_id = agent,
                                .stat_date = engine.db.Now().Format(kDatePattern),
                                .token_cost = 1.5});
  engine.Insert(TaskQueue{
      .task_id = "t", .project_id = "7", .title = "t", .status = "completed", .agent_id = agent});
  const Json node = Read("/panel")["tree"][0];
  EXPECT_EQ(node["name"], "老王");
  EXPECT_EQ(node["success_rate"], 0.5);
  EXPECT_EQ(node["month_cost"], 1.5);
  EXPECT_EQ(node["output_count"], 1);

  // Rolling back twice succeeds both times but is logged only once.
  for (int i = 0; i < 2; ++i) Decide("a", "rollback").Ok();
  EXPECT_EQ(Changes("rollback").size(), 1U);
  EXPECT_EQ(Count<Agent>("status = 'inactive'"), 1);
  EXPECT_EQ(Read("/panel")["tree"], Json::Array());
  EXPECT_EQ(Advice("a").status, "declined");
  // A rollback also closes the advice for 14 days. The tolerance is one hour.
  EXPECT_NEAR(ToHours(Advice("a").cooldown_until.value() - engine.db.Now()), 14 * 24, 1);
}

TEST_F(OrgTest, ADeclineDuringAFailingExpansionStands) {
  AdviseRole("a", "role_add", R"(["sql"])");
  // Declared before the thread that writes to it. Locals are destroyed in reverse order, so the
  // thread is joined before the answer goes away, even if the test ends early.
  test::ApiAnswer acceptance;
  std::jthread accepting;
  // The lock holds the expansion at its look-up of the skill, which then fails.
  MUST(engine.db.Transaction(engine.ctx, [&](const db::Database& tx) -> Result<void> {
    // Without a mode this takes the strictest lock, which makes even a plain SELECT on the table
    // wait until the transaction ends.
    TRY(tx.Exec(engine.ctx, "LOCK TABLE skills"));
    accepting = std::jthread([&] { acceptance = Decide("a", "accept"); });
    EXPECT_TRUE(test::Eventually([&] {
      // Asks the database itself whether someone is waiting for the table, so the decline is sent
      // only once the expansion is really held up. A fixed pause could be too short.
      return MUST(engine.db.ScanOne<int64_t>(
                 engine.ctx,
                 "SELECT COUNT(*) FROM pg_locks JOIN pg_database ON database = oid WHERE datname = "
                 "current_database() AND relation = 'skills'::regclass AND NOT granted")) > 0;
    }));
    // Sent through the API and not through the transaction. It does not need the locked table and
    // so gets through while the acceptance hangs.
    Decide("a", "decline").Ok();
    return {};
  }));
  // The answer may be read only after the thread that writes it has ended.
  accepting.join();
  EXPECT_EQ(acceptance.message, "技能 sql 不存在于技能库");
  // A failed acceptance normally leaves the advice pending, but here it must not undo the decision
  // made meanwhile.
  EXPECT_EQ(Advice("a").status, "declined");
}

TEST_F(OrgTest, DecisionsCoolDownByTheirDaysAndKeepEveryReason) {
  AdviseRole("a");
  const auto days_left = [&] {
    return ToHours(Advice("a").cooldown_until.value() - engine.db.Now()) / 24;
  };
  // Zero and negative days both mean the default of 7. A deferred advice can be deferred again,
  // and each time the new period replaces the old one.
  for (const auto& [asked, expected] : {std::pair{0, 7}, {-3, 7}, {30, 30}}) {
    Decide("a", "defer", {{"cooldown_days", asked}}).Ok();
    EXPECT_EQ(Advice("a").status, "deferred");
    EXPECT_NEAR(days_left(), expected, 0.1) << asked;
  }
  // Reasons pile up, joined by a semicolon, while the cooldown is set anew each time. A decline
  // without a reason leaves the text as it was.
  Decide("a", "decline", {{"reason", "太贵"}, {"cooldown_days", 3}}).Ok();
  EXPECT_EQ(Advice("a").status, "declined");
  EXPECT_EQ(Advice("a").reason, "拒绝原因：太贵");
  EXPECT_NEAR(days_left(), 3, 0.1);
  Decide("a", "decline", {{"reason", "再议"}}).Ok();
  EXPECT_EQ(Advice("a").reason, "拒绝原因：太贵；拒绝原因：再议");
  EXPECT_NEAR(days_left(), 7, 0.1);
  Decide("a", "decline").Ok();
  EXPECT_EQ(Advice("a").reason, "拒绝原因：太贵；拒绝原因：再议");

  // Flat edits change only what they name; an empty text or a zero cost changes nothing.
  AdviseRole("b");
  Decide("b", "accept", {{"title", "新增开发"}, {"role_name", ""}, {"est_monthly_cost", 0}}).Ok();
  const GrowthAdvice accepted = Advice("b");
  EXPECT_EQ(accepted.status, "applied");
  EXPECT_EQ(accepted.title, "新增开发");
  EXPECT_EQ(accepted.role_name, "开发");
  EXPECT_EQ(accepted.est_monthly_cost, 60);
}

TEST_F(OrgTest, ANewRoleFollowsTheTemplateOfTheProjectsCategory) {
  // Both templates have the same key, and their texts are simply their category, so the
  // description of the new agent tells which one was used.
  for (const char* category : {"software", "ecommerce"}) {
    engine.Insert(RoleTemplateRecord{.category = category,
                                     .role_key = "buyer",
                                     .role_name = category,
                                     .role_description = category});
  }
  // The category comes from the guided session. " SHOP" has to be recognised as ecommerce in spite
  // of the blank and the capitals.
  engine.Insert(
      GuidedSession{.session_id = "s", .project_id = "7", .collected = R"({"type": " SHOP"})"});
  AdviseRole("a");
  // The advice is for fullstack_dev, which has no template here; the nested edit turns it into the
  // role that has two.
  Decide("a", "accept", {{"modified", {{"role_key", "buyer"}}}}).Ok();
  EXPECT_EQ(MUST(engine.Rows<Agent>().First()).role_description, "ecommerce");
}

TEST_F(OrgTest, TheFirstParentlessNodeIsTheRootOfFurtherInstances) {
  for (const char* id : {"a", "b", "c"}) AdviseRole(id, "scale_out");
  Decide("a", "accept").Ok();  // Without a manager it has no parent, and so is the root.
  Decide("b", "accept").Ok();
  // A manager who arrives after the chart has its root must not displace it: the third instance
  // still goes below the first.
  engine.Insert(Agent{
      .agent_id = "m", .project_id = "7", .name = "经理", .role = "manager", .type = "manager"});
  Decide("c", "accept").Ok();
  // A transition with roles is applied at once. Taking it back has to remove only what it added
  // and leave the tree of the earlier acceptances standing.
  Send("/transition", {{"target_stage", "scale"}, {"roles", Json::Array({"copywriter"})}}).Ok();
  Send("/transition/rollback").Ok();
  const Json tree = Read("/panel")["tree"];
  EXPECT_THAT(Pluck(tree, "name"), ElementsAre("开发"));
  EXPECT_THAT(Pluck(tree[0]["children"], "name"), ElementsAre("开发-2", "开发-3"));
}

TEST_F(OrgTest, AManagerMakesTheRootOnlyOfAChartWithoutOne) {
  engine.Insert(Agent{
      .agent_id = "m", .project_id = "7", .name = "经理", .role = "manager", .type = "manager"});
  for (const char* id : {"a", "b"}) AdviseRole(id, "scale_out");
  // The manager has no node yet. The first acceptance finds an empty chart, makes the manager its
  // root and hangs the new role below.
  Decide("a", "accept").Ok();
  Json tree = Read("/panel")["tree"];
  EXPECT_THAT(Pluck(tree, "name"), ElementsAre("经理"));
  EXPECT_THAT(Pluck(tree[0]["children"], "name"), ElementsAre("开发"));

  // A department is as good a root as any.
  MUST(engine.Rows<OrgChartNode>().Where("TRUE").Delete());
  engine.Insert(OrgChartNode{.project_id = "7", .node_type = "department", .role_key = "运营部"});
  // The chart was emptied, but the agent of the first acceptance still exists, hence the name with
  // the number 2.
  Decide("b", "accept").Ok();
  tree = Read("/panel")["tree"];
  EXPECT_THAT(Pluck(tree, "name"), ElementsAre("运营部"));
  EXPECT_THAT(Pluck(tree[0]["children"], "name"), ElementsAre("开发-2"));
  // The department and the new role: the manager is not entered again, since a root is there
  // already.
  EXPECT_EQ(Count<OrgChartNode>(), 2);
}

TEST_F(OrgTest, ARoleThatIsNotReadyIsStoppedAndGoesToAPerson) {
  // A rule with DO INSTEAD NOTHING drops the update without an error. The role version is thus
  // never activated and the verdict never stored, though each statement seems to succeed.
  Sql("CREATE RULE never_promote AS ON UPDATE TO role_versions DO INSTEAD NOTHING");
  Sql("CREATE RULE lose AS ON UPDATE TO test_run_records DO INSTEAD NOTHING");
  AdviseRole("a");
  Decide("a", "accept").Ok();
  // The acceptance itself succeeds, yet the agent is stopped, a person gets a task that gives the
  // reason, and the lost verdict is logged.
  EXPECT_EQ(Count<Agent>("status = 'inactive'"), 1);
  EXPECT_THAT(MUST(engine.Rows<HumanTaskNode>().First()).desc,
              HasSubstr("角色未建档激活或提示词为空"));
  EXPECT_EQ(Changes("onboard_verdict_unpersisted").size(), 1U);
}

TEST_F(OrgTest, ATransitionStaffsTheStageAndIsUndoneOnlyOnce) {
  const std::string advice = Propose("growth");
  // While one proposal is open, a second one is refused.
  EXPECT_EQ(Send("/transition", {{"target_stage", "scale"}}).code, 1001);
  Decide(advice, "accept").Ok();
  EXPECT_EQ(Read("/stage")["reason"], "阶段切换至 growth，批量扩编 4 个岗位");
  EXPECT_EQ(Count<HumanTaskNode>("title LIKE '%缺技能上岗%'"), 3);  // All but the generic executor.

  Earn(6543.6);
  // The current value is shown in whole units: 6543.6 appears as 6544.
  EXPECT_THAT(Read("/capabilities")[0]["reason"].String(),
              HasSubstr("revenue gte 5000（当前值 6544）"));
  const Json offers = Send("/capabilities").Ok();
  EXPECT_EQ(offers.size(), 5U);
  // What has been offered is not offered again.
  EXPECT_EQ(Send("/capabilities").Ok().size(), 0U);
  Decide(offers[0]["advice_id"].String(), "decline", {{"reason", "太早"}}).Ok();
  Decide(offers[1]["advice_id"].String(), "defer").Ok();
  // The refusal is added to the reason that the offer already had.
  EXPECT_THAT(Read("/advice?status=declined")[0]["reason"].String(), HasSubstr("；拒绝原因：太早"));
  EXPECT_EQ(Read("/capabilities").size(), 2U);

  Send("/transition/rollback").Ok();
  EXPECT_EQ(Read("/stage")["stage_id"], "startup");
  EXPECT_EQ(Count<Agent>("status = 'inactive'"), 4);
  EXPECT_EQ(Count<OrgChartNode>(), 0);
  // A node added after the rollback. If a second rollback ran, by either route, it could clear the
  // chart again; both are refused and the node stays.
  engine.Insert(OrgChartNode{.project_id = "7"});
  EXPECT_EQ(Send("/transition/rollback").code, 4000);
  EXPECT_EQ(Decide(advice, "rollback").code, 1001);
  EXPECT_EQ(Count<OrgChartNode>(), 1);
}

TEST_F(OrgTest, FailedStageAdviceExpiresOrIsPendingAgain) {
  const std::string stale = Propose("scale");
  // This acceptance fails for good, so the advice expires. It then no longer blocks the next
  // proposal, as an open one would.
  EXPECT_EQ(Decide(stale, "accept").code, 3001);
  EXPECT_EQ(Advice(stale).status, "expired");

  const std::string advice = Propose("growth");
  // Now the failure lies in the database and may pass. The advice goes back to pending, and the
  // same one is accepted once the constraint is gone.
  Sql("ALTER TABLE agents ADD CONSTRAINT broken CHECK (FALSE)");
  EXPECT_THAT(Decide(advice, "accept").message, HasSubstr("批量扩编岗位 general_executor 失败"));
  EXPECT_EQ(Advice(advice).status, "pending");
  Sql("ALTER TABLE agents DROP CONSTRAINT broken");
  Decide(advice, "accept").Ok();
  // Rolling back the advice undoes the whole transition, just as the transition's own route does.
  Decide(advice, "rollback").Ok();
  EXPECT_EQ(Read("/stage")["stage_id"], "startup");
  EXPECT_EQ(Advice(advice).status, "declined");
}

TEST_F(OrgTest, DialsWriteOnlyWhatTheyAllow) {
  // Both values lie outside what the budget dial accepts, and concurrency cannot be written at
  // all. None of these attempts may leave a budget or a log entry behind.
  for (const double value : {0, 600}) EXPECT_EQ(Dial("budget", value).code, 1001);
  EXPECT_EQ(Dial("concurrency", 3).code, 1001);
  EXPECT_EQ(Count<ResourceBudget>() + Count<ChangeLog>("action = 'regulation'"), 0);
  Dial("budget", 10).Ok();
  EXPECT_EQ(Count<ResourceBudget>("daily_budget = 10 AND enabled"), 1);
  EXPECT_EQ(Count<ChangeLog>("reason = '定量调控 budget → 10'"), 1);
  for (const char* dial : {"budget", "autonomy", "opt_freq"}) Dial(dial, 3.5).Ok();
  Dial("opt_intensity", 2).Ok();
  const Json dials = Read("/regulations");
  EXPECT_THAT(Pluck(dials, "dimension"),
              ElementsAre("budget", "autonomy", "opt_freq", "opt_intensity", "model_level",
                          "concurrency", "skill_count", "report_freq"));
  // The values stand in the order of the dials listed above. The budget and autonomy keep 3.5,
  // opt_freq holds whole numbers and cuts it to 3, and opt_intensity was set to 2.
  const std::vector<double> written{3.5, 3.5, 3, 2};
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(dials[i]["value"].Double(), written[i]);
  // Frequency 0 switches the regular optimisation off, whatever its milestones.
  Dial("opt_freq", 0).Ok();
  EXPECT_EQ(Read("/regulations")[2]["value"].Double(), 0);
  EXPECT_EQ(
      Dial("concurrency", 3).message,
      "维度 concurrency 为只读（max_parallel 当前零执行器读者，写了不影响轮次；见 ISSUE-W4-44）");
}

// A failing query reads as zero, so only real figures show that the queries work.
TEST_F(OrgTest, MetricsAndReadOnlyDialsShowTheProjectsFigures) {
  engine.Insert(Agent{.agent_id = "w", .project_id = "7", .name = "w", .status = "active"});
  int version = 0;
  // Both roles have skill b, which counts once: a, b and c make the 3 expected of skill_count.
  // Their agents are inactive, so they do not add to the active ones.
  for (const char* skills : {R"(["a", "b"])", R"(["b", "c"])"}) {
    const std::string id = fmt::format("r{}", ++version);
    engine.Insert(Agent{.agent_id = id, .project_id = "7", .name = id, .status = "inactive"});
    engine.Insert(
        RoleVersion{.role_id = id, .version = 1, .enabled_skills = skills, .status = "active"});
  }
  engine.Insert(AgentRegulation{.project_id = "7", .dimension = "budget", .max_val = 50});
  Configure({{"max_parallel", 4}});
  const Json dials = Read("/regulations");
  EXPECT_EQ(dials[0]["max_val"], 50);
  // Positions follow the fixed order of the dials: 5 is concurrency, read from max_parallel, and 6
  // is skill_count.
  EXPECT_EQ(dials[5]["value"], 4);
  EXPECT_EQ(dials[6]["value"], 3);
  Dial("budget", 100).Ok();

  // The paused tasks must not show up: running work is 3, not 5.
  Queue(2, "paused");
  Queue(3, "running");
  Earn(12.5);
  engine.Insert(CrmPipeline{.pipeline_id = "p", .project_id = "7", .stage = "lead"});
  engine.Insert(AutoOpsRound{.project_id = "7", .elapsed_sec = 9});
  const auto measure = [&] {
    std::vector<double> measured;
    for (const evo::MetricSnapshot& metric : evo::CollectMetrics(Project())) {
      // Metrics without a figure are left out, so the expected lists hold only the available ones,
      // in the order of their collection.
      if (metric.available) measured.push_back(metric.value);
    }
    return measured;
  };
  EXPECT_THAT(measure(), ElementsAre(0, 12.5, 0, 1, 3, 9, 1));

  // Rows marked deleted are counted as they stand.
  const Time gone = engine.db.Now();
  for (const char* status : {"running", "completed"}) {
    engine.Insert(TaskQueue{
        .task_id = status, .project_id = "7", .title = "t", .status = status, .deleted_at = gone});
  }
  engine.Insert(ProjectLedger{.project_id = 7,
                              .type = "income",
                              .category = "revenue",
                              .amount = 2.5,
                              .occurred_at = gone,
                              .deleted_at = gone});
  engine.Insert(KnowledgeDocument{.doc_id = "gone", .project_id = "7", .deleted_at = gone});
  engine.Insert(Agent{
      .agent_id = "gone", .project_id = "7", .name = "g", .status = "active", .deleted_at = gone});
  engine.Insert(
      CrmPipeline{.pipeline_id = "gone", .project_id = "7", .stage = "lead", .deleted_at = gone});
  // Each deleted row raises its figure: revenue goes from 12.5 to 15 and running tasks from 3 to
  // 4. The 9 seconds stay, as no round was added.
  EXPECT_THAT(measure(), ElementsAre(1, 15, 1, 2, 4, 9, 2));
}

TEST_F(OrgTest, ThePanelCountsQueuedWorkMarkedDeletedToo) {
  engine.Insert(Agent{.agent_id = "w", .project_id = "7", .name = "w", .role = "writer"});
  // A node without an agent is measured by the tasks of its role, one with an agent by the tasks
  // of that agent. The sort order puts the agent second.
  engine.Insert(OrgChartNode{.project_id = "7", .node_type = "role", .role_key = "seo_expert"});
  engine.Insert(
      OrgChartNode{.project_id = "7", .node_type = "role", .agent_id = "w", .sort_order = 1});
  Queue(2, "pending");
  Queue(1, "running");
  Queue(1, "completed");
  const Time gone = engine.db.Now();
  const auto queue = [&](const char* id, const char* status, const char* role, const char* agent) {
    engine.Insert(TaskQueue{.task_id = id,
                            .project_id = "7",
                            .title = "t",
                            .status = status,
                            .agent_role = role,
                            .agent_id = agent,
                            .deleted_at = gone});
  };
  queue("r1", "pending", "seo_expert", "");
  queue("r2", "completed", "seo_expert", "");
  queue("a1", "running", "", "w");
  queue("a2", "completed", "", "w");
  queue("a3", "completed", "", "w");
  const Json tree = Read("/panel")["tree"];
  // For the role, 2 pending, 1 running and the deleted r1 make a load of 4; 1 completed and r2
  // make an output of 2. The agent has a1 as load, a2 and a3 as output.
  EXPECT_THAT(Pluck(tree, "task_load"), ElementsAre("4", "1"));
  EXPECT_THAT(Pluck(tree, "output_count"), ElementsAre("2", "2"));
}

TEST_F(OrgTest, TheSensingToolIsScopedAndCoolsDown) {
  // The scope says which project the run belongs to, while the arguments are what a model would
  // send. The two are checked against each other.
  const auto sense = [&](const char* scope, const char* arguments) {
    return engine.Get<wiring::ModelAccess>().tool_registry.Execute(
        engine.ctx.With(llm::RunScope{scope}), "evo_sense_stage", arguments);
  };
  EXPECT_THAT(test::ErrorText(sense("", R"({"project_id": 7})")), HasSubstr("未绑定项目归属"));
  EXPECT_THAT(test::ErrorText(sense("7", R"({"project_id": "8"})")), HasSubstr("禁止跨项目操作"));
  // The project may be given as a number, or left out as in the next call, where the scope
  // supplies it.
  MUST(sense("7", R"({"project_id": 7})"));
  EXPECT_THAT(MUST(sense("7", "{}")), HasSubstr(R"("cooldown_skipped":true)"));
  // The call within the cooldown succeeds but senses nothing, so there is still one trace. After
  // 30 minutes the next call counts again.
  EXPECT_EQ(Count<DecisionTrace>(), 1);
  engine.clock.Advance(30min);
  MUST(sense("7", "{}"));
  EXPECT_EQ(Count<DecisionTrace>(), 2);
}

TEST_F(OrgTest, RoundsRecomputeMaturityAndReviewsSense) {
  // Skill a is named twice and so ends at 2 successes of 2, b at 1, and the empty ID leaves no
  // row.
  MUST(evo::RecordSkillUsage(Project(), {.skill_ids = {"b", "", "a", "a"}, .success = true}));
  // Enough revenue for the stage to count as reached, so that the sensing in the review has
  // something to advise.
  Earn(5000);
  AddTask();
  kestrix.Next({.output = "[Task finished]"});
  // A prompt that contains this heading is answered with a new schedule, any other with a passing
  // verdict.
  llm.When("【Review 轮】",
           "<schedule><tasks><task><id>n</id><name>n</name><description>d</description>"
           "<done_when>w</done_when></task></tasks><slots><slot index=\"0\">n</slot></slots>"
           "</schedule>");
  llm.Always(R"({"verdict": "pass", "score": 9, "report": "好"})");
  Start();
  AwaitRound(1);
  EXPECT_THAT(Pluck(Read("/skill-maturity"), "skill_id"), ElementsAre("a", "b"));
  EXPECT_EQ(Count<SkillMaturity>("success_count = 2 AND total_count = 2"), 1);
  Post("/review").Ok();
  // Advice from a round after the first shows that it was the requested review that sensed, not
  // the round before it.
  RunUntil([&] { return Count<GrowthAdvice>("source_round > 1") == 1; });
}

}  // namespace
}  // namespace loom::corvane::handler
