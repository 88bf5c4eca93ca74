/*
 * Follows a conversation turn from its promotion, through the wait for review, to the case study
 * that a confirmation makes of it. The fixture promotes turns and confirms nodes through the API,
 * and counts case studies straight from the table. A second test inserts nodes directly, to show
 * that one which does not fit a promoted turn cannot be confirmed.
 */
#include "corvane/model/change_log.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/interaction.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/project_config.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using model::HumanTaskNode;

class KnowledgeReviewTest : public ::testing::Test {
 protected:
  // Promotion refers to a logged turn by its ID, so the turn is inserted first.
  uint64_t PromoteNewTurn() const {
    const auto turn =
        engine.Insert(model::InteractionLog{.session_id = "s",
                                            .project_id = std::string(test::kProjectID),
                                            .prompt = "问",
                                            .output = "答"});
    const Json body{{"interaction_id", turn.id}, {"session_id", "s"}};
    return engine.api().Post("/guided/promote", body).Ok()["node_id"].Uint();
  }
  test::ApiAnswer Confirm(uint64_t node_id) const {
    return engine.api().Post(fmt::format("/knowledge/review/{}/confirm", node_id));
  }
  int64_t Waiting() const { return engine.api().Get("/knowledge/review").Ok()["total"].Int(); }
  int64_t CaseStudies() const { return MUST(engine.Rows<model::CaseStudy>().Count()); }

  test::TestEngine engine;
};

TEST_F(KnowledgeReviewTest, EachCandidateWaitsForItsOwnConfirmation) {
  // Review is switched on for every project row before anything is promoted, so that the turns
  // wait instead of becoming case studies at once.
  MUST(engine.Rows<model::ProjectConfig>().Where("TRUE").Update(
      {{"knowledge_review_enabled", true}}));
  const uint64_t first = PromoteNewTurn();
  // The two turns have the same text and session, yet each gets a node of its own.
  EXPECT_NE(PromoteNewTurn(), first);
  EXPECT_EQ(Waiting(), 2);
  EXPECT_EQ(CaseStudies(), 0);

  EXPECT_EQ(Confirm(first).message, "知识已确认入库");
  // A repeated confirmation is refused, and the counts below show that it added no second case
  // study.
  EXPECT_EQ(Confirm(first).code, 3001);
  EXPECT_EQ(Waiting(), 1);
  EXPECT_EQ(CaseStudies(), 1);
  const auto entries = engine.Rows<model::ChangeLog>().Where("entity_type = 'knowledge'");
  EXPECT_EQ(MUST(entries.First()).project_id, test::kProjectID);
}

TEST_F(KnowledgeReviewTest, NoOtherNodeCanBeReleasedAsKnowledge) {
  const std::string meta = R"({"interaction_id": 1, "project_id": "7"})";
  // Each node fails in its own way: another kind of task ID, a description that is not JSON, turn
  // 2 in the task ID against 1 in the description, no project in the description, and a node of
  // project 8 whose description says 7.
  for (HumanTaskNode node : std::vector<HumanTaskNode>{
           {.project_id = "7", .task_id = "connector_audit:1", .desc = meta},
           {.project_id = "7", .task_id = "task-1", .desc = "no JSON"},
           {.project_id = "7", .task_id = "interaction:2", .desc = meta},
           {.project_id = "7", .task_id = "interaction:1", .desc = R"({"interaction_id": 1})"},
           {.project_id = "8", .task_id = "interaction:1", .desc = meta}}) {
    node.title = "放行";
    EXPECT_EQ(Confirm(engine.Insert(node).id).code, 4000) << node.task_id;
  }
  // An ID that no node has gets the same code as an unfit node.
  EXPECT_EQ(Confirm(999).code, 4000);
  // The refusals must also leave all five nodes pending.
  EXPECT_EQ(MUST(engine.Rows<HumanTaskNode>().Where("status = 'pending'").Count()), 5);
}

}  // namespace
}  // namespace loom::corvane::handler
