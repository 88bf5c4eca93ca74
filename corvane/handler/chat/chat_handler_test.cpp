/*
 * Runs the chat routes against a test engine whose model provider is a scripted ModelServer. Each
 * test gets a fresh fixture with one conversation already created, talks to it through the API
 * client, and then checks the events, the prompts the model received and the rows left behind.
 * Together the tests pin the limits on rounds, texts and files, the billing of broken rounds, and
 * access by project or owner.
 */
#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/conversation.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using test::ModelReply;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::Not;

class ChatTest : public ::testing::Test {
 protected:
  // Returns a reader on the open stream; the test chooses between draining it, waiting for an
  // event or taking just one.
  test::EventReader Say(const Json& body) const { return api.PostEvents(path + "/stream", body); }
  test::ApiAnswer Attach(std::string_view content, std::string_view name = "记录.txt") const {
    http::MultipartBody form;
    form.AddField("conversation_id", id).AddFile("file", name, content);
    return api.Upload("/chat/upload", form);
  }
  int64_t Bills() const { return MUST(engine.Rows<model::TokenBillingRecord>().Count()); }

  // The order of these members matters, as they are initialized from top to bottom: the engine
  // needs the model, the client the engine, the id a posted conversation and the path that id.
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};
  const test::ApiClient api = engine.api();
  // Claims project 8 while the client is verified for project 7, so the tests also show that the
  // claim is not what binds the conversation.
  const std::string id = api.Post("/chat/conversations", {{"project_id", "8"}}).Ok()["id"].Encode();
  const std::string path = "/chat/conversations/" + id;
};

TEST_F(ChatTest, ATurnEndsAfterSixRoundsOfToolsAndTheNextReplaysNoCalls) {
  engine.Get<wiring::ModelAccess>().tool_registry.Register(
      "where", "", Json::Object(), [](const Context& ctx, auto) -> Result<std::string> {
        return llm::RunScopeFrom(ctx).project_id + Repeat("x", 5999);
      });
  // The model asks for the tool in every answer, so only the limit on rounds can end the turn.
  model.Always(ModelReply("看").Calling("where", {{"deep", true}}));
  const auto events = Say({{"message", Repeat("问", 41)}}).ReadAll();

  EXPECT_EQ(model.Calls().size(), 6);
  EXPECT_EQ(Bills(), 6);
  EXPECT_EQ(events.front().data, Json({{"content", "看"}, {"round", 0}}));
  EXPECT_EQ(std::ranges::count(test::EventNames(events), "tool_execute"), 6);
  // The last event closes the turn, so the one before it is the sixth tool call.
  const Json& last_tool = events[events.size() - 2].data;
  EXPECT_EQ(last_tool["arguments"]["deep"], true);
  // The tool returned 6000 characters, "7" and 5999 x. The event shows the first 5000, while the
  // prompt checked next holds all the x.
  EXPECT_EQ(last_tool["result"], "7" + Repeat("x", 4999) + "... [truncated]");
  EXPECT_THAT(model.Prompt(1), HasSubstr(Repeat("x", 5999)));
  EXPECT_EQ(events.back().data["tool_calls_count"], 6);
  EXPECT_EQ(events.back().data["tokens_input"], 600);
  EXPECT_THAT(test::Pluck(api.Get(path + "/messages").Ok(), "role"),
              ElementsAre("user", "assistant"));
  EXPECT_EQ(api.Get(path).Ok()["title"], Repeat("问", 40) + "...");

  model.Always("好");
  const Json history = Json::Array(
      {{{"role", "system"}, {"content", "越权"}}, {{"role", "user"}, {"content", "更早"}}});
  Say({{"message", "继续"}, {"history", history}}).Await("done");
  // Calls count from 0, so after six rounds in the first turn, 6 is the first call of the second.
  EXPECT_THAT(model.Call(6).json["messages"].Encode(), Not(HasSubstr("tool_calls")));
  // The caller's system entry would stand between the full stop and "更早" if it were kept. The
  // caller's history comes before the stored question.
  EXPECT_THAT(model.Prompt(6), HasSubstr("。\n更早\n问"));
}

TEST_F(ChatTest, ALongAttachmentIsCutBetweenCharacters) {
  const Json attachment = Attach(Repeat("文", 70'000)).Ok();
  // Parsing goes on after the upload is answered, so the test waits for it before asking.
  ASSERT_TRUE(test::Eventually(
      [&] { return MUST(engine.Rows<model::ChatAttachment>().First()).parse_status == "done"; }));
  Say({{"message", "读"}, {"attachment_ids", Json::Array({attachment["id"]})}}).Await("done");
  // Each "文" takes three bytes in UTF-8: 6666 of them make 19,998 bytes and one more would make
  // 20,001, so a cut at 20,000 bytes would split a character.
  EXPECT_THAT(model.Prompt(),
              HasSubstr("--- 附件：记录.txt ---\n" + Repeat("文", 6666) + "\n... [truncated]"));
}

// 52,428,800 is 50 × 1024 × 1024; the limit itself is accepted and one byte more is refused.
TEST_F(ChatTest, UploadsEndAtFiftyMegabytes) {
  const std::string large(52'428'800, 'x');
  EXPECT_EQ(Attach(large).code, 0);
  EXPECT_EQ(Attach(large + "x").Summary(), "400 1001 文件大小超过 50MB 限制");
}

TEST_F(ChatTest, AnAttachmentIsRecordedWhateverItsNameOrLeavesNoFile) {
  const Json first = Attach("a", "notes." + std::string(40, 'x')).Ok();
  EXPECT_EQ(first["file_type"], std::string(32, 'x'));
  const std::string folder = os::DirName(first["file_path"].String());
  const auto stored = [&] { return MUST(os::ReadDirectory(folder)).size(); };
  ASSERT_EQ(stored(), 1);

  // Makes the database refuse the row, so that the unchanged count shows no file stays behind
  // without one.
  MUST(engine.db.Exec(engine.ctx,
                      "ALTER TABLE chat_attachments ADD CHECK (filename <> 'refused.txt')"));
  EXPECT_EQ(Attach("b", "refused.txt").code, 5000);
  EXPECT_EQ(stored(), 1);
  // The name has 304 characters with its extension.
  EXPECT_EQ(Attach("c", std::string(300, 'n') + ".txt").Summary(),
            "400 1001 「filename」长度不能超过 255 个字符");
  EXPECT_EQ(stored(), 1);
}

TEST_F(ChatTest, RoundsThatAreCutShortAreBilled) {
  model.Next(ModelReply("一半").ThenBreak());
  EXPECT_THAT(test::EventNames(Say({{"message", "a"}}).ReadAll()),
              ElementsAre("", "error", "error"));
  EXPECT_EQ(Bills(), 1);

  model.Next(ModelReply("一半").ThenHang());
  // The reader is a temporary: it takes one event and is gone at the end of the statement, leaving
  // the hanging round without a listener. The bill may come later, hence Eventually.
  Say({{"message", "b"}}).Next();
  EXPECT_TRUE(test::Eventually([&] { return Bills() == 2; }));
}

TEST_F(ChatTest, AMessageLongerThanTwoHundredThousandCharactersIsRefusedBeforeItIsKept) {
  model.Always("好");
  EXPECT_EQ(api.Post(path + "/stream", {{"message", Repeat("问", 200'001)}}).Summary(),
            "400 1001 「message」长度不能超过 200000 个字符");
  // The content alone is under the limit, so more than the content is counted: the four letters of
  // the role bring it to 1,000,001.
  const Json told{{"role", "user"}, {"content", Repeat("问", 999'997)}};
  EXPECT_EQ(
      api.Post(path + "/stream", {{"message", "好"}, {"history", Json::Array({told})}}).Summary(),
      "400 1001 「history」长度不能超过 1000000 个字符");
  EXPECT_TRUE(model.Calls().empty());
  EXPECT_EQ(api.Get(path + "/messages").Ok().size(), 0);

  // Exactly at the limit the message is accepted and stored whole.
  Say({{"message", Repeat("问", 200'000)}}).Await("done");
  const Json kept = api.Get(path + "/messages").Ok();
  EXPECT_EQ(kept[0]["content"], Repeat("问", 200'000));
}

TEST_F(ChatTest, DirectToolCallsActInTheVerifiedProject) {
  engine.Get<wiring::ModelAccess>().tool_registry.Register(
      "where", "", Json::Object(), [](const Context& ctx, auto) -> Result<std::string> {
        return llm::RunScopeFrom(ctx).project_id;
      });
  const Json call{{"id", "c1"}, {"function", {{"name", "where"}, {"arguments", "{}"}}}};
  const Json results =
      api.Post(path + "/tools/execute", {{"tool_calls", Json::Array({call})}}).Ok();
  EXPECT_THAT(test::Pluck(results, "tool_call_id"), ElementsAre("c1"));
  EXPECT_THAT(test::Pluck(results, "content"), ElementsAre("7"));
}

TEST_F(ChatTest, AccessGoesByProjectOrElseByOwner) {
  // User 43 is not the owner but is verified for the same project, which is enough.
  EXPECT_EQ(engine.api({.user_id = 43}).Get(path).code, 0);
  // Inserted straight into the table, as the API would bind the row to the verified project
  // instead of 8.
  const auto foreign = engine.Insert(model::Conversation{.project_id = "8", .user_id = 42});
  const auto unbound = engine.Insert(model::Conversation{.user_id = 42});
  const auto path_of = [](const auto& row) {
    return fmt::format("/chat/conversations/{}", row.id);
  };

  // This row belongs to the client's own user, 42, and is still refused: once a project is
  // declared, ownership does not help.
  EXPECT_EQ(api.Get(path_of(foreign)).code, 3000);
  EXPECT_EQ(api.Post(path_of(foreign) + "/tools/execute", {{"tool_calls", Json::Array()}}).code,
            3000);
  EXPECT_EQ(engine.api({.user_id = 43}).Delete(path_of(unbound)).code, 3000);
  // Counts the fixture's conversation and the unbound one; the one bound to project 8 is left out.
  EXPECT_EQ(api.Get("/chat/conversations").Ok()["total"], 2);
  api.Delete(path_of(unbound)).Ok();
  EXPECT_EQ(api.Get("/chat/conversations").Ok()["total"], 1);
}

}  // namespace

}  // namespace loom::corvane::handler
