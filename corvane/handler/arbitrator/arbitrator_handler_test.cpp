#include "corvane/app/wiring/agent_org.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using test::ModelReply;
using ::testing::ElementsAre, ::testing::HasSubstr;

constexpr auto kExpert = "独立给出你的方案";
constexpr auto kReviewer = "待评审方案";
constexpr auto kAnalyst = "冲突分析专家";
constexpr auto kCeo = "身经百战";

class ArbitratorApi : public ::testing::Test {
 protected:
  ArbitratorApi() {
    model.When(kExpert, "```json\n{\"agent_id\": \"x\", \"proposal\": \"降价\"}\n```");
    model.When(kReviewer, "还行");
    model.When(kAnalyst, "[]");
  }

  Json Step(const std::string& name) { return api.Post(path + "/" + name).Ok(); }
  Json Logs() { return api.Get(path).Ok()["logs"]; }

  // From now on, the case is escalated while the model thinks about a prompt with `marker`.
  void EscalateDuring(std::string marker) {
    model.server().On("POST *", [this, marker](http::Request& request) -> Result<http::Reply> {
      if (TRY(request.Body()).contains(marker)) api.Post(path + "/escalate", {{"reason", "停"}});
      return ModelReply("a1").ToAnswer()(request);
    });
  }

  test::ModelServer model;
  test::TestEngine engine{model.AsProvider(test::TestEngine::AsHost)};
  const test::ApiClient api = engine.api();
  const std::vector<std::string> agents{"a1", "a2", "a3"};
  const uint64_t id =
      api.Post("/arbitrator/cases", {{"project_id", "7"}, {"topic", "定价"}, {"agent_ids", agents}})
          .Ok()["id"]
          .Uint();
  const std::string path = fmt::format("/arbitrator/cases/{}", id);
};

TEST_F(ArbitratorApi, ThreeAgentsAreHeardAndTheCeoDecides) {
  model.When(kCeo, "采纳 a2，不需要人工介入");
  EXPECT_EQ(Step("collect")["status"], "reviewing");
  EXPECT_EQ(model.Calls().size(), 3);

  const Json resolved = Step("resolve");

  EXPECT_EQ(model.Calls().size(), 11);
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().Where("project_id = '7'").Count()), 11);
  EXPECT_EQ(resolved["status"], "resolved");
  EXPECT_EQ(resolved["decided_by"], "ceo_agent");
  EXPECT_THAT(test::Pluck(Logs(), "accepted"), ElementsAre("false", "true", "false"));
  EXPECT_EQ(Logs()[0]["original_proposal"], "降价");
  EXPECT_THAT(Logs()[0]["reviews"].String(),
              HasSubstr(R"("target_agent_id":"a3","score":50,"comment":"还行")"));
}

TEST_F(ArbitratorApi, ADecisionThatNamesNobodyAcceptsTheFirst) {
  model.When(kAnalyst, "说不清");
  model.When(kCeo, "折中");
  Step("collect");
  EXPECT_THAT(Step("resolve")["conflict_points"].String(), HasSubstr("需进一步分析"));
  EXPECT_THAT(test::Pluck(Logs(), "rejection_reason"),
              ElementsAre("", "未被优先采纳", "未被优先采纳"));
}

TEST_F(ArbitratorApi, ACallForAHumanEscalates) {
  model.When(kCeo, "甲不需要人工介入，乙需要人工介入");
  Step("collect");
  const Json escalated = Step("resolve");
  EXPECT_EQ(escalated["status"], "escalated");
  EXPECT_EQ(escalated["final_decision"], "");
}

TEST_F(ArbitratorApi, AnEscalationDuringAnyStepSurvives) {
  for (const std::string marker : {kExpert, kReviewer, kAnalyst, kCeo}) {
    SCOPED_TRACE(marker);
    EscalateDuring(marker);
    Json after = Step("collect");
    if (marker != kExpert) after = Step("resolve");
    EXPECT_EQ(after["status"], "escalated");
    EXPECT_EQ(after["final_decision"], "");
    EXPECT_THAT(model.Calls().back().body, HasSubstr(marker));
  }
}

TEST_F(ArbitratorApi, AFullRunEscalatesWhatItCannotDecide) {
  model.When(kCeo, ModelReply::Refusal(400));
  const auto& arbitrator = engine.Get<wiring::AgentOrg>().arbitrator;
  const auto dispute = MUST(arbitrator.RunFullArbitration(engine.ctx, id, "定价", agents));
  EXPECT_EQ(dispute.status, "escalated");
  EXPECT_THAT(dispute.escalation_reason, HasSubstr("仲裁失败: llm resolve: llm stream call"));
  EXPECT_GE(MUST(engine.Rows<model::TokenBillingRecord>().Where("project_id = '7'").Count()), 10);

  ASSERT_OK(arbitrator.LogDecision(engine.ctx, id, "a3", true, "人工采纳"));
  EXPECT_EQ(Logs()[2]["arbitration_result"], "人工采纳");
}

TEST_F(ArbitratorApi, Refusals) {
  const auto other = engine.api({.project_id = "8"});
  EXPECT_EQ(other.Get(path).Summary(), "404 4000 案件不存在");
  EXPECT_EQ(other.Get(fmt::format("/arbitrator/logs?case_id={}", id)).code, 4000);
  EXPECT_EQ(other.Get("/arbitrator/cases?project_id=7").code, 3000);
  EXPECT_EQ(api.Post(path + "/resolve").message, "方案数量不足: 0");
  EXPECT_EQ(api.Get("/arbitrator/cases?project_id=7").Ok().size(), 1);

  api.Put("/features/arbitrator", {{"enabled", false}}).Ok();
  EXPECT_EQ(api.Post(path + "/escalate").Summary(), "403 3000 冲突仲裁功能未启用");
}

}  // namespace
}  // namespace loom::corvane::handler
