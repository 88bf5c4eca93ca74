/*
 * Exercises share links end to end: a signed client creates and edits shares over HTTP, and an
 * anonymous client carrying the token asks questions that a scripted model server answers. Every
 * test starts from the one share that the fixture makes. Refusals are compared as a summary of
 * HTTP status, code and message, while side effects are read back from the database, the log and
 * the model's prompt.
 */
#include "base/core/text.h"
#include "corvane/app/wiring/knowledge.h"
#include "corvane/model/share.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/paged_answers.h"
#include "testing/engine/test_engine.h"
#include "testing/log/log_capture.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using ::testing::HasSubstr, ::testing::Not;

constexpr auto kChat = "/api/v1/public/chat/stream";

// Members are initialised in the order they are declared, and each leans on those above it: the
// engine needs the model's provider, `created` needs the client, and `token` and `path` need
// `created`. Reordering them would read members before they exist.
class ShareTest : public ::testing::Test {
 protected:
  // The base row is inserted directly, so it can belong to a project other than the client's.
  // Uploading alone is not enough here: the document is also processed, so that its text can be
  // found for an answer.
  void AddBase(std::string kb_id, std::string project, std::string_view text) const {
    const auto base = engine.Insert(model::KnowledgeBase{.kb_id = kb_id, .project_id = project});
    const auto& pipeline = engine.Get<wiring::Knowledge>().pipeline;
    const auto doc_id = MUST(pipeline.UploadDocument(engine.ctx, base, "a.txt", text));
    MUST(pipeline.ProcessDocument(engine.ctx, doc_id));
  }
  test::ApiClient Visitor() const { return engine.anonymous().With("X-Share-Token", token); }
  test::ApiAnswer Ask() const { return Visitor().Post(kChat, {{"question", "价格"}}); }
  test::ApiAnswer Landing(std::string_view key) const {
    return engine.anonymous().Get(fmt::format("/api/v1/public/shares/{}/meta", key));
  }

  const test::LogCapture logs;
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};
  const test::ApiClient api = engine.api();
  // The limit of -5 is sent on purpose; the first test expects it to be stored as 100.
  const Json created = api.Post("/shares", {{"name", "客服"}, {"daily_limit", -5}}).Ok();
  const std::string token = created["token"].String();
  const std::string path = "/shares/" + created["share_id"].String();
};

TEST_F(ShareTest, ATokenIsShownOnceAndCanBeReplaced) {
  EXPECT_EQ(token.size(), 43);
  EXPECT_EQ(created["config"]["daily_limit"], 100);
  // Casting the whole row to text searches all its columns at once for the plain token.
  const auto rows = engine.db.Scan<std::string>(engine.ctx, "SELECT s::text FROM share_configs s");
  EXPECT_THAT(MUST(rows).at(0), Not(HasSubstr(token)));
  EXPECT_EQ(Landing(token).Ok()["name"], "客服");

  const auto fresh = api.Post(path + "/regenerate-token").Ok()["token"].String();
  // The old token's hash no longer matches a row, so the landing page answers 4000, while the chat
  // route refuses the same token with 2000.
  EXPECT_EQ(Landing(token).code, 4000);
  EXPECT_EQ(Ask().code, 2000);
  EXPECT_EQ(Landing(fresh).code, 0);
  // Finding "/meta" first proves that the landing requests were logged; otherwise the token's
  // absence would prove nothing.
  EXPECT_THAT(logs.Text(), HasSubstr("/meta"));
  EXPECT_THAT(logs.Text(), Not(HasSubstr(token)));
}

TEST_F(ShareTest, DisabledAndExpiredLinksAreRefused) {
  const Json disabled = api.Post("/shares", {{"name", "关"}, {"enabled", false}}).Ok();
  EXPECT_EQ(Landing(disabled["token"].String()).Summary(), "403 3000 该分享已停用");
  api.Put(path, {{"enabled", false}}).Ok();
  EXPECT_EQ(Ask().Summary(), "403 3000 该分享已停用");
  // The share is enabled again so that expiry is the one reason left to refuse it.
  api.Put(path, {{"enabled", true}, {"expire_at", engine.clock.Now() - 1s}}).Ok();
  EXPECT_EQ(Ask().Summary(), "403 3000 该分享已过期");
  EXPECT_EQ(Landing(token).code, 3000);
}

// The page goes out a share at a time, in the bytes that one answer of the whole page would be,
// and each share's texts come back as they were sent.
TEST_F(ShareTest, APageOfSharesIsAnsweredWholeAndNewestFirst) {
  // The newline and the quote both need escaping in JSON. One copy is 8 bytes in UTF-8, so the
  // text comes to 800,000 bytes.
  const std::string long_text = Repeat("说明\n\"", 100'000);
  const Json made = api.Post("/shares", {{"name", "长"}, {"description", long_text}}).Ok();
  EXPECT_EQ(made["config"]["description"], long_text);
  EXPECT_EQ(made["config"]["name"], "长");
  api.Post("/shares", {{"name", "三"}}).Ok();
  // This edits the oldest share, which must stay last, since the order goes by creation and not by
  // change.
  api.Put(path, {{"description", "改过"}}).Ok();
  // A share of project 8 must neither be listed nor raise the total of 3.
  engine.Insert(model::ShareConfig{.project_id = "8", .name = "别处", .token_hash = "other"});
  const auto newest = MUST(engine.Rows<model::ShareConfig>()
                               .Where("project_id = ?", "7")
                               .Order("created_at DESC, id DESC")
                               .Find());
  ASSERT_EQ(newest.size(), 3);
  EXPECT_EQ(newest[1].description, long_text);
  EXPECT_EQ(newest[2].description, "改过");
  EXPECT_EQ(api.Get("/shares/" + made["share_id"].String()).Ok(), Json(newest[1]));
  // Each row gives the query, the shares expected, and the page and page size reported. Page -1
  // becomes 1 and a size of 150 becomes 20; page 3 lies past the end and is empty, yet still
  // reports the total.
  test::ExpectPagesAnsweredWhole<model::ShareConfig>(
      api, "/shares", 3,
      {
          {"?per_page=2", {newest[0], newest[1]}, 1, 2},
          {"?per_page=2&page=2", {newest[2]}, 2, 2},
          {"?page=-1&per_page=150", newest, 1, 20},
          {"?page=3", {}, 3, 20},
      });
  EXPECT_EQ(api.Get("/shares?project_id=8").code, 3000);
}

TEST_F(ShareTest, AnswersDrawOnlyOnTheListedBases) {
  AddBase("listed", "7", "公开价格");
  AddBase("private", "7", "内部价格");
  AddBase("foreign", "8", "别家价格");
  EXPECT_EQ(api.Put(path, {{"kb_ids", Json::Array({"foreign"})}}).code, 3000);
  EXPECT_EQ(api.Put(path, {{"kb_ids", Json::Array({Repeat("k", 65)})}}).code, 3000);
  api.Put(path, {{"kb_ids", Json::Array({"listed"})}}).Ok();

  EXPECT_THAT(Ask().body, ::testing::EndsWith("event: done\ndata: {}\n\n"));
  EXPECT_THAT(model.Prompt(), HasSubstr("公开价格"));
  // The private base is in the same project and also speaks of prices, so only the share's own
  // list keeps it out.
  EXPECT_THAT(model.Prompt(), Not(HasSubstr("内部价格")));
}

TEST_F(ShareTest, TheEleventhQuestionOfAMinuteIsRefused) {
  // The daily limit is 100 here, so the refusal after ten questions comes from the limit per
  // minute.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Ask().status, 200);
  EXPECT_THAT(Ask().Summary(), ::testing::StartsWith("429 1004"));
}

TEST_F(ShareTest, AnAnswerThatBreaksOffEndsInAnErrorAndIsNotCountedForTheDay) {
  api.Put(path, {{"daily_limit", 1}}).Ok();
  model.Next(test::ModelReply("一半").ThenBreak());
  const auto events = Visitor().PostEvents(kChat, {{"question", "价格"}}).ReadAll();
  EXPECT_EQ(test::EventNames(events).back(), "error");
  EXPECT_EQ(api.Get(path + "/logs").Ok()["list"][0]["status"], "error");

  // The broken answer left the day's single question unspent, so this one passes and the next is
  // refused.
  EXPECT_EQ(Ask().status, 200);
  EXPECT_EQ(Ask().Summary(), "429 1004 该分享今日问答次数已达上限");
}

TEST_F(ShareTest, NeitherOddTextsNorLeavingEscapeTheQuotaOrTheBill) {
  api.Put(path, {{"daily_limit", 2}}).Ok();
  // The explicit length of 3 keeps the NUL byte, where a plain literal would end at "a". The
  // question is logged as "ab".
  Visitor().Post(kChat, {{"session_id", Repeat("s", 65)}, {"question", std::string("a\0b", 3)}});
  model.Next(test::ModelReply("一半").ThenHang());
  // One event is read and the stream is then dropped while the model hangs, which is how the
  // visitor leaves.
  Visitor().PostEvents(kChat, {{"question", "价格"}}).Next();

  // The second bill is written after the visitor has gone, so the test has to wait for it.
  ASSERT_TRUE(test::Eventually(
      [&] { return MUST(engine.Rows<model::TokenBillingRecord>().Count()) == 2; }));
  EXPECT_EQ(api.Get(path + "/logs").Ok()["list"][1]["question"], "ab");
  EXPECT_EQ(Ask().Summary(), "429 1004 该分享今日问答次数已达上限");
}

}  // namespace

}  // namespace loom::corvane::handler
