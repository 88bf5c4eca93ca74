/*
 * Drives the guided chat routes over HTTP against a scripted model server, and checks what a turn
 * leaves behind in the session's history, the interaction log and the billing records. A test
 * seeds session "s", says something through the stream, then reads the stored rows back through
 * the engine. The crash test goes round the routes and calls the advisor's Begin and Finish
 * itself, because only there can it supply a relay that throws. Model prompts are numbered from 0
 * in the order of the calls, so a test that asks for a prompt by number also fixes how many calls
 * came before it.
 */
#include "corvane/app/wiring/knowledge.h"
#include "corvane/model/guided_session.h"
#include "corvane/model/interaction.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/token_billing_record.h"
#include "corvane/service/guided/history.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using ::testing::HasSubstr, ::testing::Not;
using Entries = std::vector<guided::HistoryEntry>;

class GuidedChatTest : public ::testing::Test {
 protected:
  // The entries are numbered from 0, so that a test can tell from the first one left how many were
  // dropped. The project defaults to the default caller's own; another one makes the session
  // foreign to that caller.
  void Seed(size_t count, std::string project = "7") const {
    Entries entries;
    while (entries.size() < count) entries.push_back({"user", fmt::format("旧{}", entries.size())});
    engine.Insert(model::GuidedSession{
        .session_id = "s", .project_id = std::move(project), .history = json::Encode(entries)});
  }
  // Takes the first session row, so it fits tests that keep a single session.
  Entries Stored() const {
    return MUST(json::Decode<Entries>(MUST(engine.Rows<model::GuidedSession>().First()).history));
  }
  // Reads the stream to its end, so front() is the turn's opening event and back() tells how it
  // ended, "done" or "error". The company in the body is the client's own claim, while the caller
  // carries the verified one.
  std::vector<test::StreamEvent> Say(std::string_view message,
                                     const test::Caller& caller = {}) const {
    const Json body{{"session_id", "s"},
                    {"user_message", message},
                    {"use_few_shot", true},
                    {"company_id", "1"}};
    return engine.api(caller).PostEvents("/guided/chat/stream", body).ReadAll();
  }
  // How many examples a turn was given.
  int64_t ExamplesFor(const test::Caller& caller) const {
    const auto events = Say("如何定价", caller);
    return events.front().data["fewshot_cases_count"].Int();
  }

  test::ModelServer model;
  // Declared after the model server, whose address it takes, and so destroyed before it.
  test::TestEngine engine{model.AsProvider()};
};

// A turn adds two entries, the question and the answer, so six turns make 12. Turns that each
// wrote back the history they had read at the start would overwrite one another and leave fewer.
TEST_F(GuidedChatTest, ConcurrentTurnsLoseNoEntry) {
  Seed(0);
  test::Concurrently(6, [&](size_t i) { return Say(std::to_string(i)); });
  EXPECT_EQ(Stored().size(), 12);
}

// The turn brings 80 entries to 82. The newest 40 stay as they are, 旧42 to 旧79 and the two new
// ones, and the 42 before them become one summary at the front, which makes 41. The blanks around
// the model's summary are trimmed.
TEST_F(GuidedChatTest, ALongHistoryIsFoldedIntoABilledSummary) {
  Seed(80);
  model.When("会话压缩助手", " 要点 ");
  Say("新问题");

  const Entries stored = Stored();
  ASSERT_EQ(stored.size(), 41);
  EXPECT_EQ(Json(stored[0]), Json({{"role", "summary"}, {"content", "要点"}}));
  EXPECT_EQ(stored[1].content, "旧42");
  EXPECT_THAT(Json(MUST(engine.Rows<model::TokenBillingRecord>().Find())).Encode(),
              HasSubstr("guided_history_compact"));
  // Prompt 0 was the first turn and prompt 1 the request for the summary, so prompt 2 is this
  // turn, which must be told the summary.
  Say("再问");
  EXPECT_THAT(model.Prompt(2), HasSubstr("## 较早对话摘要\n要点"));
}

// An empty summary counts as none, so nothing is folded. The history is then held to 120 entries:
// 122 after the turn, less 旧0 and 旧1.
TEST_F(GuidedChatTest, TheOldestEntriesGoWhileNoSummaryCanBeMade) {
  Seed(120);
  model.When("会话压缩助手", "");
  Say("新问题");
  ASSERT_EQ(Stored().size(), 120);
  EXPECT_EQ(Stored().front().content, "旧2");
}

// The turn itself succeeds, as if the session had no history, but its two new entries must not
// reach the other project's row.
TEST_F(GuidedChatTest, AnotherProjectsSessionIsNeitherReadNorWritten) {
  Seed(2, "8");
  EXPECT_EQ(Say("你好").back().name, "done");
  EXPECT_THAT(model.Prompt(), Not(HasSubstr("旧0")));
  EXPECT_EQ(Stored().size(), 2);
}

// Both inputs are one past their limit, 501 messages and 65 characters. The refusal has to come
// before the model call and the log row, so that a refused request costs nothing.
TEST_F(GuidedChatTest, AHistoryOfMoreThanFiveHundredMessagesIsRefusedBeforeAnythingIsAsked) {
  Json told = Json::Array();
  for (int i = 0; i < 501; ++i) told.Push({{"role", "user"}, {"content", "好"}});
  EXPECT_EQ(engine.api().Post("/guided/chat/stream", {{"history", told}}).Summary(),
            "400 1001 「history」不能超过 500 条消息");
  EXPECT_EQ(engine.api()
                .Post("/guided/chat/stream",
                      {{"session_id", std::string(65, 's')}, {"user_message", "好"}})
                .Summary(),
            "400 1001 「session_id」长度不能超过 64 个字符");
  EXPECT_TRUE(model.Calls().empty());
  EXPECT_EQ(MUST(engine.Rows<model::InteractionLog>().Count()), 0);
}

// The text that arrived before the break is kept as the output, and the tokens spent on it are
// still billed.
TEST_F(GuidedChatTest, ABrokenTurnIsLoggedAndBilled) {
  model.Next(test::ModelReply("一半").ThenBreak());
  EXPECT_EQ(Say("你好").back().name, "error");
  const auto logged = MUST(engine.Rows<model::InteractionLog>().First());
  EXPECT_EQ(logged.output, "一半");
  EXPECT_THAT(logged.feedback_note, ::testing::StartsWith("Error: "));
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().Count()), 1);
}

TEST_F(GuidedChatTest, ATurnTheClientLeavesIsLoggedAsInterruptedAndStillStored) {
  Seed(0);
  model.Next(test::ModelReply("一半").ThenHang());
  const Json body{{"session_id", "s"}, {"user_message", "你好"}};
  // Reads one event and then drops the stream at the end of the statement, which is how the client
  // leaves. The model hangs, so the turn can't end by itself first.
  engine.api().PostEvents("/guided/chat/stream", body).Next();

  // The server finishes the turn after the client has gone, so the test has to poll. The log is
  // then read without waiting, which holds only if it is written before the history; the bill may
  // come later and is polled for again.
  ASSERT_TRUE(test::Eventually([&] { return Stored().size() == 2; }));
  EXPECT_EQ(Stored().back().content, "一半");
  const auto logged = MUST(engine.Rows<model::InteractionLog>().First());
  EXPECT_EQ(logged.output, "一半");
  EXPECT_EQ(logged.feedback_note, "Error: client disconnected during stream");
  EXPECT_TRUE(test::Eventually(
      [&] { return MUST(engine.Rows<model::TokenBillingRecord>().Count()) == 1; }));
}

TEST_F(GuidedChatTest, ACrashWhileRelayingLosesNeitherTheTurnNorItsBill) {
  Seed(0);
  model.Next(test::ModelReply::Deltas({"一半", "其余"}));
  auto& advisor = engine.Get<wiring::Knowledge>().advisor;
  auto turn = MUST(
      advisor.Begin(engine.ctx, {.session_id = "s", .project_id = "7", .user_message = "你好"}));
  // Finish must contain the exception, or it would end the test here. The throw comes at the first
  // chunk with text, and that text is stored below, so a chunk is recorded before it is relayed.
  advisor.Finish(engine.ctx, std::move(turn), [](const llm::Chunk& chunk) {
    if (!chunk.delta_content.empty()) throw std::runtime_error("boom");
  });

  // The message went to the model, and came back for the log and the history.
  EXPECT_THAT(model.Prompt(0), HasSubstr("你好"));
  const auto logged = MUST(engine.Rows<model::InteractionLog>().First());
  EXPECT_EQ(std::tie(logged.prompt, logged.feedback_note),
            std::tuple("你好", "Error: wrapper panic: boom"));
  EXPECT_EQ(Stored().front().content, "你好");
  EXPECT_EQ(Stored().back().content, "一半");
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().Count()), 1);
}

TEST_F(GuidedChatTest, ACorrectedTurnBecomesAnExampleForTheVerifiedCompany) {
  // The closing event's data serves as the body of the later calls, so it has to carry the ids
  // that feedback and promotion ask for.
  Json body = Say("如何定价").back().data;
  body.Merge({{"feedback_type", "modified"}, {"feedback_note", "按价值定价"}, {"company_id", "9"}});
  // Changes a copy, so that the body keeps its true session for the calls that follow.
  EXPECT_EQ(engine.api().Post("/guided/feedback", Json(body).Set("session_id", "x")).code, 3000);
  engine.api().Post("/guided/feedback", body).Ok();
  EXPECT_EQ(engine.api().Post("/guided/promote", body).message, "已提升为优秀案例");

  EXPECT_EQ(Say("如何定价").front().data["fewshot_cases_count"], 1);
  // The example shows the user's correction as the result, not the model's own answer.
  EXPECT_THAT(model.Prompt(1), HasSubstr("优秀结果: 按价值定价"));

  // Set changes the body itself, so the promotion below is sent with the rejected type too.
  engine.api().Post("/guided/feedback", body.Set("feedback_type", "rejected")).Ok();
  EXPECT_EQ(engine.api().Post("/guided/promote", body).code, 5000);

  // The project's example serves a caller whom no company was signed for; a company-wide one
  // serves only its company's callers, whatever company the body names.
  const test::Caller no_company{.company_id = 0};
  EXPECT_EQ(ExamplesFor(no_company), 1);
  // An empty project makes the stored example a company-wide one.
  MUST(engine.Rows<model::CaseStudy>().Where("TRUE").Update({{"project_id", ""}}));
  EXPECT_EQ(ExamplesFor({}), 1);
  EXPECT_EQ(ExamplesFor(no_company), 0);
  EXPECT_EQ(ExamplesFor({.company_id = 2}), 0);
}

TEST_F(GuidedChatTest, AnotherProjectsTurnIsMissingToFeedbackAndPromotion) {
  model::InteractionLog theirs{.session_id = "s8",
                               .project_id = "8",
                               .interaction_type = "guided_chat",
                               .prompt = "p",
                               .output = "o"};
  // The calls below name this turn's true session, so its project is the only thing that can make
  // it count as missing.
  engine.Insert(theirs);
  const uint64_t id = MUST(engine.Rows<model::InteractionLog>().First()).id;
  const Json turn{{"interaction_id", id}, {"session_id", "s8"}};
  EXPECT_EQ(engine.api()
                .Post("/guided/feedback",
                      Json(turn).Merge({{"feedback_type", "modified"}, {"feedback_note", "mine"}}))
                .code,
            4000);
  EXPECT_EQ(engine.api().Post("/guided/promote", turn).code, 4000);
  const auto stored = MUST(engine.Rows<model::InteractionLog>().First());
  EXPECT_EQ(stored.feedback_note, "");
  EXPECT_EQ(MUST(engine.Rows<model::CaseStudy>().Count()), 0);
}

}  // namespace

}  // namespace loom::corvane::handler
