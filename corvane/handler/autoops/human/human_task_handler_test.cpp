/*
 * Exercises the human-task API from the outside, together with the manager's sweeps, notices and
 * linked approvals. The fixture makes user 42 the owner and runs a whole test engine whose clock
 * the tests advance by hand, so deadlines of hours pass at once. Notices are awaited, and effects
 * carried out in the background are checked after the engine has stopped. Restarts and
 * simultaneous requests show what is kept in the database and which decision wins.
 */
#include <set>

#include "corvane/app/wiring/human_approvals.h"
#include "corvane/model/notification.h"
#include "corvane/model/project_config.h"
#include "corvane/model/role_version.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kNodes = "/projects/7/autoops/human-tasks";

// Takes its time, so that a shutdown finds it at work.
struct SlowApprover final : autoops::ConnectorAuditApprover {
  Result<void> ApproveConnectorAudit(const Context& ctx, uint64_t, std::string_view,
                                     std::string_view) override {
    // The sleep watches ctx, so cancelling the work would return an error here and leave the count
    // short. That is how the shutdown test notices an approval cut off midway.
    TRY(SystemClock().Sleep(ctx, 100ms));
    ++approved;
    return {};
  }
  Result<void> RejectConnectorAudit(const Context&, uint64_t, std::string_view,
                                    std::string_view) override {
    ++rejected;
    return {};
  }

  // Atomic, since decisions may be carried out on threads other than the test's.
  std::atomic<int> approved = 0;
  std::atomic<int> rejected = 0;
};

class HumanTaskApi : public ::testing::Test {
 protected:
  HumanTaskApi() { SetProject({{"owner_user_id", "42"}}); }

  void SetProject(const db::Assignments& changes) {
    MUST(engine.Rows<model::ProjectConfig>().Where("TRUE").Update(changes));
  }
  autoops::HumanManager& manager() { return engine.Get<wiring::HumanApprovals>().manager; }
  test::ApiClient as(uint64_t user_id) { return engine.api({.user_id = user_id}); }
  test::ApiClient owner() { return as(42); }

  static std::string PathOf(const Json& id) { return fmt::format("{}/{}", kNodes, id); }
  std::string Open(const Json& body) { return PathOf(owner().Post(kNodes, body).Ok()["id"]); }
  // Goes straight to the manager, because a client's body cannot carry the reference.
  std::string OpenLinked(const char* ref_type, uint64_t ref_id) {
    const autoops::CreateNodeRequest request{.project_id = "7",
                                             .title = "写操作",
                                             .description = "发给张三",
                                             .ref_type = ref_type,
                                             .ref_id = ref_id};
    return PathOf(MUST(manager().CreateNode(engine.ctx, request))->id);
  }
  test::ApiAnswer Decide(uint64_t user_id, const std::string& node, bool approved = true) {
    return as(user_id).Post(node + "/complete", {{"approved", approved}, {"reply_content", "好"}});
  }
  Json Read(const std::string& node) { return owner().Get(node).Ok(); }
  // Moves the clock, then runs one sweep by hand and returns its count of nodes.
  int SweepAfter(Duration delay) {
    engine.clock.Advance(delay);
    return manager().sla_sweeper().SLASweep(engine.ctx);
  }
  // Polls until the notice appears, since it may be written after the request has been answered.
  std::string AwaitNotice(std::string_view title) {
    const auto notices = engine.Rows<model::Notification>().Where("title = ?", title);
    EXPECT_TRUE(test::Eventually([&] { return MUST(notices.Exists()); })) << title;
    return MUST(notices.First()).content;
  }

  // Declared before the engine so that it is destroyed after it: the manager is given this
  // approver and may use it until the engine is gone.
  SlowApprover approver;
  test::TestEngine engine;
};

TEST_F(HumanTaskApi, DecidesLevelAndChannelByActionAndRules) {
  // Any action that starts with "send_" now counts as red.
  SetProject({{"red_channel_rules", R"(["send_*"])"}});
  // Sums up the node as level, channel, deadline in seconds and description, or "none" when the
  // request produced no node.
  const auto handling = [&](const char* type, const char* action, const char* level) {
    const Json body{
        {"title", " "}, {"node_type", type}, {"action", action}, {"autonomy_level", level}};
    const Json node = owner().Post(kNodes, body).Ok();
    if (node.IsNull()) return std::string("none");
    return fmt::format("{} {} {} {}", node["autonomy_level"].String(), node["channel"].String(),
                       node["sla"], node["desc"].String());
  };
  // L0 needs no person, so no node is made. The requested level is a floor: pay_bill raises L0 to
  // L2, and a send_ action raises it to L3.
  EXPECT_EQ(handling("decision", "read", "L0"), "none");
  EXPECT_EQ(handling("decision", "read", "L1"), "L1 green 14400 ");
  EXPECT_EQ(handling("budget", "pay_bill", "L0"), "L2 yellow 86400 [成本上限:200.00] ");
  EXPECT_EQ(handling("other", "send_mail", ""), "L3 red 14400 ");
  // Offline work stays on the green channel despite the red rule, but its level still rises to L3.
  // Its deadline is 172800 seconds, or 48 hours.
  EXPECT_EQ(handling("offline", "send_mail", "L0"), "L3 green 172800 ");
}

TEST_F(HumanTaskApi, NeedsTwoEntitledPeopleForACompliance) {
  const auto node =
      Open({{"title", "合规"},
            {"node_type", "compliance"},
            {"notify_channels", Json::Array({"email"})},
            {"raci", {{"A", Json::Array({"u1", "u2"})}, {"R", Json::Array({"qa"})}}}});
  EXPECT_THAT(AwaitNotice("[人工处理] 合规"),
              HasSubstr("类型: 合规 | 级别: L2 | 通道: green | SLA: 1h0m"));
  // Compared after the refusals to prove that they changed nothing in the node.
  const Json before = Read(node);
  EXPECT_EQ(Decide(3, node).Summary(),
            "403 3000 无权操作：操作者 u3 不在该节点 RACI A(批准)列表中");
  EXPECT_EQ(Decide(42, node).code, 3000) << "the owner steps in only after an escalation";
  EXPECT_EQ(Read(node), before);

  EXPECT_EQ(Decide(1, node).Ok()["status"], "awaiting_second_signer");
  // One person cannot supply both signatures, so the second approval by u1 is a conflict.
  EXPECT_THAT(Decide(1, node).Summary(), StartsWith("409 3001 双签复核"));
  EXPECT_EQ(Decide(2, node).Ok()["status"], "completed");
  EXPECT_EQ(Decide(2, node, false).code, 3001);

  // The engine is stopped before the row is read, so that work following the decision is finished.
  // The experience goes to "qa", the role under R, and not to a signer.
  engine.Stop();
  const auto experience = MUST(engine.Rows<model::RoleExperience>().First());
  EXPECT_EQ(experience.role_id + " " + experience.content, "qa 人工处理记录[合规]: 好");
}

TEST_F(HumanTaskApi, CountsSignersUpToTheApproversAndEndsOnOneRejection) {
  const Json three = Json::Array({"u1", "u2", "u3"});
  const auto node = Open({{"title", "三签"},
                          {"node_type", "decision"},
                          {"require_double_sign", true},
                          {"raci", {{"A", three}}}});
  EXPECT_EQ(Decide(1, node).Ok()["status"], "awaiting_second_signer");
  // With three approvers, two signatures are not enough; the node completes at the third.
  EXPECT_EQ(Decide(2, node).Ok()["status"], "awaiting_second_signer");
  EXPECT_EQ(Decide(3, node).Ok()["status"], "completed");

  const auto signed_once = Open({{"title", "红"},
                                 {"node_type", "red_channel"},
                                 {"raci", {{"A", Json::Array({"u1", "u2"})}}}});
  Decide(1, signed_once).Ok();
  // A single rejection ends the node even though u1 had already approved, and u1 cannot sign again
  // afterwards.
  EXPECT_EQ(Decide(2, signed_once, false).Ok()["status"], "rejected");
  EXPECT_EQ(Read(signed_once)["reply_content"], "拒绝：好（操作者：u2）");
  EXPECT_EQ(Decide(1, signed_once).code, 3001);
}

TEST_F(HumanTaskApi, ConfinesAuthorsAndProjects) {
  // User 7 is not the owner and may name only themselves as approver, written "7" or "u7". Adding
  // u9 is refused.
  const auto author = [&](const Json& approvers) {
    return as(7).Post(kNodes, {{"title", "t"}, {"raci", {{"A", approvers}}}}).code;
  };
  EXPECT_EQ(author(Json::Array({"7"})), 0);
  EXPECT_EQ(author(Json::Array({"u7", "u9"})), 3000);
  EXPECT_EQ(as(0).Post(kNodes, {{"title", "t"}}).code, 3000);
  EXPECT_EQ(as(7).Post(kNodes, {{"desc", "no title"}}).code, 1001);
  EXPECT_EQ(owner().Get("/projects/8/autoops/human-tasks").code, 3000);

  // Inserted directly into project 8 but addressed through project 7's path.
  const auto foreign =
      PathOf(engine.Insert(model::HumanTaskNode{.project_id = "8", .title = "t"}).id);
  // The empty object gets past parsing, so the 4000 comes from the node lookup.
  for (const auto* action : {"/complete", "/notify", "/escalate"}) {
    EXPECT_EQ(owner().Post(foreign + action, Json::Object()).code, 4000) << action;
  }
  // Counts user 7's one accepted node; neither the refused requests nor the node of project 8
  // shows up.
  EXPECT_EQ(owner().Get(kNodes).Ok()["total"], 1);
}

TEST_F(HumanTaskApi, AnswersMalformedRequestsByTheirFault) {
  const auto node = Open({{"title", "t"}});
  // Escalation is not in this list because its body is optional.
  for (const auto* action : {"/complete", "/notify"}) {
    EXPECT_EQ(owner().Post(node + action).code, 1002) << action;
  }
  EXPECT_EQ(owner().Post(kNodes + "/x1/complete", {{"approved", true}}).code, 1000);
  EXPECT_EQ(owner().Get(kNodes + "/-1").code, 1000);
  EXPECT_EQ(owner().Get(kNodes + "/999").code, 4000);
  EXPECT_EQ(owner().Post(kNodes + "/999/complete", {{"approved", true}}).code, 4000);
  for (const auto* level : {"l2", "L22", "../x"}) {
    EXPECT_EQ(owner().Post(kNodes, {{"title", "t"}, {"autonomy_level", level}}).Summary(),
              "400 1001 参数校验失败")
        << level;
  }
  // Refused as the row would refuse it, on any database, before the node is drafted.
  EXPECT_EQ(owner().Post(kNodes, {{"title", std::string(256, 't')}}).Summary(),
            "400 1001 「title」长度不能超过 255 个字符");
  EXPECT_EQ(owner().Post(kNodes, {{"title", "t"}, {"email", std::string(129, 'e')}}).Summary(),
            "400 1001 「email」长度不能超过 128 个字符");
  // Just the node opened at the top: none of the refused requests left one behind.
  EXPECT_EQ(owner().Get(kNodes).Ok()["total"], 1);
  EXPECT_EQ(Read(node)["status"], "pending");
}

TEST_F(HumanTaskApi, ReusesANodeOnlyForTheSameRequest) {
  const auto node = OpenLinked(autoops::NodeRefType::kConnectorAudit, 5);
  EXPECT_EQ(OpenLinked(autoops::NodeRefType::kConnectorAudit, 5), node);
  EXPECT_NE(OpenLinked(autoops::NodeRefType::kConnectorAudit, 6), node);

  // The ref_id in a client's body is ignored, so this makes a separate node and leaves the linked
  // one's description alone.
  const auto posted = Open({{"title", "写操作"}, {"desc", "无害"}, {"ref_id", 5}});
  EXPECT_EQ(Read(node)["desc"], "发给张三");
  // A new description alone does not make a new request: the same node comes back with its text
  // updated. A different task_id does make one.
  EXPECT_EQ(Open({{"title", "写操作"}, {"desc", "改过"}}), posted);
  EXPECT_EQ(Read(posted)["desc"], "改过");
  EXPECT_NE(Open({{"title", "写操作"}, {"task_id", "other"}}), posted);
}

TEST_F(HumanTaskApi, OneRequestMadeManyTimesAtOnceIsOneNode) {
  for (int run = 0; run < 3; ++run) {
    const Json request{{"title", fmt::format("写操作 {}", run)}, {"desc", "同一请求"}};
    // Eight simultaneous posts of one request must all get the same id, so the set holds one path.
    // Three runs with different titles then leave three rows.
    const auto nodes = test::Concurrently(8, [&](size_t) { return Open(request); });
    EXPECT_EQ(std::set(nodes.begin(), nodes.end()).size(), 1) << run;
  }
  EXPECT_EQ(MUST(engine.Rows<model::HumanTaskNode>().Count()), 3);
}

TEST_F(HumanTaskApi, CarriesOutTheWinningDecisionOnceEvenAtShutdown) {
  manager().SetConnectorAuditApprover(approver);
  // Starts at one to count the approval of the fifth node, made just before shutdown.
  int approvals = 1;
  for (uint64_t audit = 1; audit <= 4; ++audit) {
    const auto node = OpenLinked(autoops::NodeRefType::kConnectorAudit, audit);
    // Call 0 approves and call 1 rejects. Exactly one gets code 0, so codes[0] == 0 means that the
    // approval won.
    const auto codes =
        test::Concurrently(2, [&](size_t i) { return Decide(42, node, i == 0).code; });
    EXPECT_THAT(codes, ::testing::UnorderedElementsAre(0, 3001));
    if (codes[0] == 0) ++approvals;
  }
  Decide(42, OpenLinked(autoops::NodeRefType::kConnectorAudit, 5)).Ok();
  // The stop comes while the last approval may still be in its 100 ms sleep. The counts below hold
  // only if it is carried out all the same.
  engine.Stop();
  EXPECT_EQ(approver.approved, approvals);
  EXPECT_EQ(approver.rejected, 5 - approvals);
}

TEST_F(HumanTaskApi, AnnouncesAFailedLinkageAndStaysDecided) {
  // The reference id 0 names no order that could be approved, so the linked step fails after the
  // decision is stored.
  const auto node = OpenLinked(autoops::NodeRefType::kPaperOrder, 0);
  Decide(42, node).Ok();
  EXPECT_THAT(AwaitNotice("[审批联动失败] 写操作"), HasSubstr("已批准，但模拟盘单据"));
  // The stored status reads "done", although a completing decision is answered with "completed".
  EXPECT_EQ(Read(node)["status"], "done");
}

TEST_F(HumanTaskApi, EscalatesAnOverdueNodeAcrossARestart) {
  const auto node = Open({{"title", "迟"}, {"sla", 3600}, {"raci", {{"A", Json::Array({"u1"})}}}});
  // Its deadline is a single second, yet it must still be at level 0 at the end: L1 nodes are not
  // escalated.
  const auto unswept = Open({{"title", "L1"}, {"sla", 1}, {"autonomy_level", "L1"}});
  const auto stored = [&] { return MUST(engine.Rows<model::HumanTaskNode>().First()); };
  // The clock moves in ten-minute steps until a sweep has raised the node past its one-hour
  // deadline.
  ASSERT_TRUE(engine.clock.AdvanceUntil(10min, [&] { return stored().escalation_level == 1; }));
  EXPECT_THAT(AwaitNotice("[SLA升级] 迟"), HasSubstr("升级目标: platform_admin | 当前层级: 1"));

  // The level reached before the restart must come from the database for the node to go on to
  // "escalated".
  engine.Restart();
  ASSERT_TRUE(engine.clock.AdvanceUntil(10min, [&] { return stored().status == "escalated"; }));
  EXPECT_EQ(Read(unswept)["escalation_level"], 0);
  // RACI names only u1, but the owner may decide once the node is escalated.
  EXPECT_EQ(Decide(42, node).Ok()["status"], "completed");
}

TEST_F(HumanTaskApi, ClosesADegradableNodeAtItsDeadlineButNotOnEscalation) {
  // The manager's own work is stopped, so the sweeps counted below are the ones the test runs
  // itself.
  manager().Stop();
  const auto node = Open({{"title", "降级"}, {"sla", 600}, {"degrade_on_timeout", true}});
  const auto plain = Open({{"title", "普通"}});
  const Json escalated = owner().Post(node + "/escalate", {{"to_role", "boss"}}).Ok();
  EXPECT_EQ(escalated["escalation_level"], 1);
  EXPECT_EQ(escalated["dispatch"], "queued");
  EXPECT_EQ(owner().Post(plain + "/escalate").Ok()["dispatch"], "not_requested");
  // One minute is well short of the 600-second deadline, so the manually escalated node must stay
  // open and not be closed.
  EXPECT_EQ(SweepAfter(1min), 1);
  EXPECT_THAT(test::Pluck(owner().Get(kNodes).Ok()["list"], "status"),
              ElementsAre("escalated", "pending"));

  // Eleven minutes have now passed, beyond the 600 seconds, so the node closes as timed out and
  // the owner can no longer decide it.
  EXPECT_EQ(SweepAfter(10min), 1);
  EXPECT_EQ(Read(node)["status"], "timed_out");
  EXPECT_THAT(Decide(42, node).Summary(), StartsWith("409 3001 节点状态 timed_out"));
}

}  // namespace
}  // namespace loom::corvane::handler
