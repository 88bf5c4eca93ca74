/*
 * Runs the chat routes against a whole platform whose two language models are local fake servers.
 * A test scripts what the models or a project's engine will answer, speaks as the user Ann, and
 * then checks the events the browser got, the prompts the models received and the rows and files
 * that remain. Uploaded files are converted after their answer has gone out, so tests that depend
 * on the outcome wait for the status to change. Byte counts in the storage test build on each
 * other, so a step there cannot be moved or resized alone.
 */
#include <numeric>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/http/stream.h"
#include "base/os/directory.h"
#include "platform/model/company.h"
#include "platform/model/role.h"
#include "protocol/signature.h"
#include "testing/basics/concurrently.h"
#include "testing/basics/temp_dir.h"
#include "testing/model_server/model_server.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

using test::ModelReply;
using testing::ElementsAre, testing::HasSubstr;

class Chat : public testing::Test {
 protected:
  // Gives the path of the new conversation rather than its id, so that callers can append
  // "/stream" or "/messages".
  std::string Begin(const Json& body = Json::Object()) const {
    return fmt::format("/chat/conversations/{}",
                       ann_.api.Post("/chat/conversations", body).Ok()["id"].Int());
  }
  // Reads to the end of the stream, so the turn is over when this returns.
  std::vector<test::StreamEvent> Say(const std::string& chat, std::string_view message,
                                     std::vector<int64_t> files = {}) const {
    return ann_.api.PostEvents(chat + "/stream", {{"message", message}, {"attachment_ids", files}})
        .ReadAll();
  }
  std::vector<std::string> Stored(const std::string& chat) const {
    return test::Pluck(ann_.api.Get(chat + "/messages").Ok(), "content");
  }
  // The form names conversation 1, which is the one the fixture opens as chat_ on a fresh
  // platform.
  test::ApiAnswer Upload(std::string_view name, std::string_view content) const {
    return ann_.api.Upload(
        "/chat/upload",
        http::MultipartBody().AddField("conversation_id", "1").AddFile("file", name, content));
  }

  // 8,388,608 bytes, small enough for a test to fill.
  static constexpr int64_t kMaxUserBytes = 8 << 20;

  // The order of the members matters: the platform's settings read the upload path and both
  // servers' addresses, and the account, the project and the conversation are then made through
  // the platform, one from the other.
  const test::TempDir uploads_;
  test::ModelServer deepseek_;
  test::ModelServer glm_;
  test::Platform platform_{[this](config::Config& config) {
                             // Short on purpose: one test keeps a stream open for longer than
                             // this.
                             config.server.write_timeout = 200ms;
                             config.llm.deepseek = {test::kModelKey, deepseek_.server().url(),
                                                    "deep"};
                             config.llm.glm = {test::kModelKey, glm_.server().url(), "glm"};
                             config.chat.max_user_bytes = kMaxUserBytes;
                           },
                           {.documents = {.python = "false", .upload_dir = uploads_.path()}}};
  const test::Account ann_ = platform_.SignUp("ann");
  const uint64_t project_ = platform_.AddProject(platform_.AddCompany(ann_));
  const std::string chat_ = Begin();
};

TEST_F(Chat, ToolsRunInALoopOfAtMostSixCalls) {
  deepseek_.Next(ModelReply().Calling("list_projects", {{"company_id", 1}}));
  deepseek_.Next(ModelReply::Deltas({"一个", "项目"}));
  const auto events = Say(chat_, "有哪些项目");
  EXPECT_THAT(test::EventNames(events), testing::Contains("tool_execute").Times(1));
  EXPECT_EQ(events.back().data["tokens_input"], 200);
  // The second call to the model must carry what the tool found, here the project's name.
  EXPECT_THAT(deepseek_.Prompt(1), HasSubstr(R"("name":"Shop")"));
  // The two pieces are stored as one message, and the tool call does not show up among the
  // messages.
  EXPECT_THAT(Stored(chat_), ElementsAre("有哪些项目", "一个项目"));
  EXPECT_EQ(ann_.api.Get(chat_).Ok()["title"], "有哪些项目");

  // A model that never stops asking for tools: the turn has to end by itself after six.
  deepseek_.Always(ModelReply().Calling("list_companies"));
  EXPECT_EQ(Say(chat_, "再看看").back().data["tool_calls_count"], 6);
  EXPECT_EQ(deepseek_.Calls().size(), 2 + 6);
  // Call 2 is the first of the second turn; the tool calls of the turn before are not sent to the
  // model again.
  EXPECT_FALSE(deepseek_.Call(2).body.contains("call_1"));
}

TEST_F(Chat, ArgumentsThatAreNoJsonAreShownAsText) {
  // Written by hand because the arguments have to be an unfinished object, "{oops". The turn goes
  // on regardless, and the event shows them as a string.
  deepseek_.server().Once(
      "*",
      test::Answer::Streamed({R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"c","function":)"
                              R"({"name":"get_project_detail","arguments":"{oops"}}]}}]})"
                              "\n\n"}));
  deepseek_.Always("抱歉");
  const auto events = Say(chat_, "hi");
  ASSERT_THAT(test::EventNames(events), ElementsAre("", "tool_execute", "", "done"));
  EXPECT_EQ(events[1].data["arguments"], "{oops");
}

TEST_F(Chat, ContentArrivesAsItComesAndOutlastsTheWriteTimeout) {
  // Set by the test and read in the model server's handler, hence atomic.
  std::atomic<bool> first_seen = false;
  deepseek_.server().Once("*", [&](http::Request& request) {
    const Json delta{{"choices", Json::Array({Json{{"delta", {{"content", "字"}}}}})}};
    http::EventStream events(request);
    events.Send("", delta);
    // The model sends its second piece only after the test has seen the first. Were the platform
    // to hold output back until the end, the wait would fail and the second piece would never
    // come. The pause of 400 ms is twice the write timeout.
    if (test::Eventually([&] { return first_seen.load(); }) &&
        SystemClock().Sleep(request.context(), 400ms))
      events.Send("", delta);
    return events.Finish();
  });
  auto events = ann_.api.PostEvents(chat_ + "/stream", {{"message", "hi"}});
  // Takes just the first event, while the model is still waiting for this flag.
  first_seen = events.Next().value().data["content"] == "字";
  EXPECT_THAT(test::EventNames(events.ReadAll()), ElementsAre("", "done"));
}

TEST_F(Chat, TheSecondModelTakesOverOnlyBeforeAnyOutput) {
  const auto breaking_after = [](std::string bytes) {
    return [bytes](http::Request& request) {
      // Promises more bytes than will be sent, so that the connection breaks off in the middle of
      // the answer.
      request.reply_headers().Set("Content-Length", "9999");
      http::ReplyStream stream(request, 200);
      std::ignore = stream.Write(bytes);
      return stream.Finish();
    };
  };
  glm_.Always("备用");
  deepseek_.Next(ModelReply::Refusal(401));
  EXPECT_EQ(Say(chat_, "a").back().data["model"], "glm");
  // A comment line of the event stream is no output, so the second model may still take over.
  deepseek_.server().Once("*", breaking_after(": hello\n"));
  EXPECT_THAT(test::EventNames(Say(chat_, "b")), ElementsAre("", "done"));
  deepseek_.server().Once(
      "*", breaking_after("data: {\"choices\":[{\"delta\":{\"content\":\"半\"}}]}\n\n"));
  EXPECT_THAT(test::EventNames(Say(chat_, "c")), ElementsAre("", "error"));
  // Called for "a" and "b" only. For "c" half an answer had already been shown, and a second model
  // would have started it anew.
  EXPECT_EQ(glm_.Calls().size(), 2);
  // The question "c" stays, but its broken answer is not stored.
  EXPECT_THAT(Stored(chat_), ElementsAre("a", "备用", "b", "备用", "c"));
}

TEST_F(Chat, NothingOfOthersShows) {
  const auto eve = platform_.SignUp("eve");
  EXPECT_EQ(eve.api.Post(chat_ + "/stream", {{"message", "hi"}}).Summary(), "404 4000 对话不存在");
  EXPECT_EQ(eve.api.Delete(chat_).code, 4000);
  EXPECT_EQ(eve.api.Get("/chat/conversations?limit=0").Ok()["total"], 0);
  EXPECT_EQ(eve.api.Post("/chat/conversations", {{"project_id", "1"}}).code, 3000);

  const auto run = [&](std::string_view tool, uint64_t project) {
    // The arguments are JSON inside a string, the form in which a model sends them. The results
    // come back as strings too, which is why some patterns below look for escaped quotes.
    const Json call{
        {"function", {{"name", tool}, {"arguments", json::Encode({{"project_id", project}})}}}};
    return ann_.api.Post(chat_ + "/tools/execute", {{"tool_calls", Json::Array({call})}});
  };
  // A tool that does not exist is refused like one that is not allowed.
  EXPECT_EQ(run("drop_all", 1).code, 3000);
  EXPECT_THAT(run("get_project_detail", project_).body, HasSubstr("total_budget"));
  EXPECT_THAT(run("list_projects", 0).body, HasSubstr(R"(\"name\":\"Shop\")"));
  const uint64_t foreign = platform_.AddProject(platform_.AddCompany(eve));
  ann_.api.Delete("/projects/1").Ok();
  // Somebody else's project, a deleted one and one that never was must give the same answer, or
  // the difference would tell which ids exist.
  for (const uint64_t id : {foreign, project_})
    EXPECT_EQ(run("get_project_detail", id).Ok(), run("get_project_detail", 99).Ok());
  EXPECT_THAT(run("list_projects", 0).body, testing::Not(HasSubstr("Shop")));

  EXPECT_THAT(run("list_companies", 0).body, HasSubstr("Acme"));
  ann_.api.Delete("/companies/1").Ok();
  EXPECT_THAT(run("list_companies", 0).body, testing::Not(HasSubstr("Acme")));
}

TEST_F(Chat, AttachmentsBecomeTextForThePrompt) {
  // The character takes three bytes, so 6,666 of them make 19,998 bytes. The cut expected below
  // falls between two characters, not inside one.
  const std::string texts[] = {Repeat("甲", 7000), "乙"};
  const auto ids =
      test::Concurrently(2, [&](size_t i) { return Upload("a.txt", texts[i]).Ok()["id"].Int(); });
  // The length is given because the content holds a NUL, at which a plain literal would end. The
  // platform's Python is set to the command "false", so the conversion of this file fails and
  // accounts for the one "error" below.
  EXPECT_EQ(Upload("b.pdf", std::string("%PDF\0\xff", 6)).Ok()["parse_status"], "pending");
  const auto count = [&](const char* status) {
    return MUST(platform_.Rows<model::ChatAttachment>().Where("parse_status = ?", status).Count());
  };
  ASSERT_TRUE(test::Eventually([&] { return count("done") == 2 && count("error") == 1; }));

  Say(chat_, "读一下", ids);
  EXPECT_TRUE(deepseek_.Prompt().contains("---\n" + Repeat("甲", 6666) + "\n... [truncated]"));
  EXPECT_THAT(deepseek_.Prompt(), HasSubstr("---\n乙\n---"));
  // A list of more ids than the database takes parameters still finds the conversation's own.
  std::vector<int64_t> many(100'000);
  // The ids from 1,000 to 100,999 belong to no attachment; the real one comes last, so a list that
  // was merely cut short would miss it.
  std::iota(many.begin(), many.end(), 1'000);
  many.push_back(ids[1]);
  EXPECT_EQ(Say(chat_, "再读一下", many).back().name, "done");
  EXPECT_THAT(deepseek_.Prompt(), HasSubstr("---\n乙\n---"));
  // One byte above 50 MiB fails the check of the file, while 52 MiB already breaks the bound of
  // the body. Both must read the same.
  for (const size_t size : {52'428'801, 52 << 20}) {
    EXPECT_EQ(Upload("big.txt", std::string(size, 'x')).Summary(),
              "400 1001 文件大小超过 50MB 限制");
  }
}

TEST_F(Chat, AnAttachmentIsRecordedWhateverItsNameOrLeavesNoFile) {
  const auto stored = [&] { return MUST(os::ReadDirectory(uploads_.path())).size(); };
  // The ending has 40 characters and its column keeps 32; the upload succeeds with the ending cut.
  EXPECT_EQ(Upload("notes." + std::string(40, 'x'), "a").Ok()["file_type"], std::string(32, 'x'));
  ASSERT_EQ(stored(), 1);

  // Makes the database itself refuse the row, which no check before it can foresee; the file must
  // not stay behind then.
  MUST(platform_.db().Exec(Context::Background(),
                           "ALTER TABLE chat_attachments ADD CHECK (filename <> 'refused.txt')"));
  EXPECT_EQ(Upload("refused.txt", "b").code, 5000);
  EXPECT_EQ(stored(), 1);
  // 304 characters with the ending. Unlike the ending, the name is refused and not cut.
  EXPECT_EQ(Upload(std::string(300, 'n') + ".txt", "c").Summary(),
            "400 1001 「filename」长度不能超过 255 个字符");
  EXPECT_EQ(stored(), 1);
}

TEST_F(Chat, WhatAUserKeepsIsWeighedAgainstTheirBoundAtTheMomentItIsWritten) {
  constexpr int64_t kMiB = 1 << 20;
  const auto files = [&] { return MUST(os::ReadDirectory(uploads_.path())).size(); };
  const auto full = [](std::string_view kept) {
    return fmt::format(
        "400 1001 已达用户存储上限 chat.max_user_bytes（8,388,608 字节，已用 {} 字节）", kept);
  };
  // Ann's company keeps the permissions of its owner's row, which count with her chats, its name
  // and its project's ("Acme", "Shop") and the name of its first department.
  const int64_t company_row =
      std::ssize(model::StoredPermissionsForRole(model::Role::kSuperAdmin)) + 8 +
      std::ssize(std::string_view(model::kRootDepartmentName));
  // So does the title of her conversation, cut from its first question: 40 characters and "...".
  constexpr int64_t kTitle = 43;
  // The text of a file counts once it has been taken from it: for these, the first 200,000 bytes
  // and the 24 of the note that the rest was cut.
  const auto converted = [&] {
    ASSERT_TRUE(test::Eventually([&] {
      return MUST(platform_.Rows<model::ChatAttachment>()
                      .Where("parse_status = 'pending'")
                      .Count()) == 0;
    }));
  };
  // Eight uploads of 3 MiB at once against 8 MiB: two take 6, a third would make 9. More would get
  // in if weighing and writing were not one step.
  const auto uploads =
      test::Concurrently(8, [&](size_t) { return Upload("a.bin", std::string(3 * kMiB, 'x')); });
  EXPECT_EQ(std::ranges::count(uploads, 0, &test::ApiAnswer::code), 2);
  for (const auto& refused : uploads | std::views::filter([](auto& u) { return u.code != 0; }))
    EXPECT_THAT(refused.Summary(), HasSubstr("已达用户存储上限 chat.max_user_bytes"));
  EXPECT_EQ(files(), 2);
  converted();

  // A question counts as it is stored, also where its turn then fails; beside its text, the empty
  // lists that its row holds take 10 bytes.
  deepseek_.Always(ModelReply::Refusal(500));
  glm_.Always(ModelReply::Refusal(500));
  EXPECT_EQ(test::EventNames(Say(chat_, std::string(kMiB, 'q'))).back(), "error");
  // Two files of 3,145,728 bytes with 200,024 of text each make 6,691,504; the question adds
  // 1,048,576 and 10 for its lists, which gives 7,740,090. The same question again would pass the
  // bound.
  EXPECT_EQ(ann_.api.Post(chat_ + "/stream", {{"message", std::string(kMiB, 'q')}}).Summary(),
            full(WithThousands(7'740'090 + company_row + kTitle)));
  // Fills the rest exactly: 8,388,608 less 7,740,090 is 648,518, from which the file's own text,
  // the company and the title are taken off.
  EXPECT_EQ(Upload("b.bin", std::string(648'518 - 200'024 - company_row - kTitle, 'x')).code, 0);
  converted();
  // With nothing left, a single byte is refused.
  EXPECT_EQ(Upload("c.bin", "x").Summary(), full("8,388,608"));
  EXPECT_EQ(files(), 3);

  // What is deleted makes room again. A text past the bound is not kept, and the file tells why.
  const auto first = ann_.api.Get(chat_ + "/messages").Ok().items().front()["id"].Int();
  ann_.api.Delete(fmt::format("{}/messages/{}", chat_, first)).Ok();
  // The deleted question gave back 1,048,586 bytes, its text and its lists. This file leaves 1,000
  // of them free, too few for the 200,024 of its text.
  EXPECT_EQ(Upload("d.bin", std::string(1'048'586 - 1'000, 'x')).code, 0);
  converted();
  const auto kept_text =
      MUST(platform_.Rows<model::ChatAttachment>().Where("filename = 'd.bin'").First());
  EXPECT_EQ(kept_text.parse_status, model::ParseStatus::kError);
  EXPECT_EQ(
      kept_text.parsed_text,
      "解析失败: 已达用户存储上限 chat.max_user_bytes（8,388,608 字节，已用 8,387,608 字节）");
  // The note about the failure is stored as the file's text and counts as well, so less than 1,000
  // bytes are left.
  EXPECT_EQ(Upload("e.bin", std::string(1'000, 'x')).Summary(),
            full(WithThousands(8'387'608 + std::ssize(kept_text.parsed_text))));

  // Another user has a bound of their own.
  const auto eve = platform_.SignUp("eve");
  const auto eves = eve.api.Post("/chat/conversations", Json::Object()).Ok()["id"].Int();
  // Exactly the bound, which is still allowed.
  const auto eves_upload =
      eve.api.Upload("/chat/upload", http::MultipartBody()
                                         .AddField("conversation_id", std::to_string(eves))
                                         .AddFile("file", "e.bin", std::string(8 * kMiB, 'e')));
  EXPECT_EQ(eves_upload.code, 0);
}

TEST_F(Chat, AMessageIsNoLongerThanItsColumnAndAPageOfThemIsBoundedInBytes) {
  // One byte too many; the storage test shows that 1 MiB is accepted.
  const std::string too_long(model::ChatMessage::kMaxTextBytes + 1, 'q');
  EXPECT_EQ(ann_.api.Post(chat_ + "/stream", {{"message", too_long}}).Summary(),
            "400 1001 消息超过 1MB 限制");

  // As long ones as were kept before messages had their bound.
  const int64_t conversation = ann_.api.Get(chat_).Ok()["id"].Int();
  for (int i = 0; i < 6; ++i) {
    // Written straight into the table, six of 1 MiB each, so the page below is cut by its bytes
    // and not by its number of messages.
    MUST(platform_.db().Exec(
        Context::Background(),
        "INSERT INTO chat_messages (conversation_id, role, content, created_at) "
        "VALUES (?, 'user', repeat('m', ?), now())",
        conversation, int64_t{1} << 20));
  }
  const auto page = ann_.api.Get(chat_ + "/messages").Ok();
  EXPECT_EQ(page.items().size(), 4);  // Of 4 MiB together.
  deepseek_.Always("好");
  Say(chat_, "hi");
  // The history sent to the model is bounded too: 6 MiB are stored, yet the request stays below 5,
  // and the new question is in it.
  EXPECT_LT(deepseek_.Call(0).body.size(), 5 << 20);
  EXPECT_THAT(deepseek_.Prompt(), HasSubstr("hi"));
}

TEST_F(Chat, AProjectsEngineAnswersInOneConversationOfItsOwn) {
  constexpr auto kCreate = "POST /api/v1/chat/conversations";
  // The 5 is the id that the engine gives out when a conversation is created there.
  constexpr auto kStream = "POST /api/v1/chat/conversations/5/stream";
  const Json unavailable{{"error", "项目服务器暂时不可用，请稍后重试"}};
  test::LoopbackServer engine;
  engine.On(kCreate, Json{{"data", {{"id", 5}}}});
  // The name of the last event is split between two chunks, so the reader has to join them before
  // it looks for lines.
  engine.On(kStream, test::Answer::Streamed(
                         {"data: {\"content\":\"好\"}\n\nevent: do", "ne\ndata: {}\n\n"}));
  platform_.AddInstance(project_, "secret", engine.port());
  const std::string chat = Begin({{"project_id", "1"}});

  EXPECT_THAT(test::EventNames(Say(chat, "a")), ElementsAre("", "done"));
  // The engine's own error text must not reach the browser, which gets the general one. The half
  // answer is kept here, unlike one from a model that broke off.
  engine.Once(kStream, test::Answer::Streamed({"data: {\"content\":\"半\"}\n\n",
                                               "event: error\ndata: {\"error\":\"dsn\"}\n\n"}));
  EXPECT_EQ(Say(chat, "b").back().data, unavailable);
  EXPECT_THAT(Stored(chat), ElementsAre("a", "好", "b", "半"));
  EXPECT_EQ(ann_.api.Get(chat + "/messages").Ok().items().back()["status"], "done");
  // Two turns and one creation: the engine's conversation is remembered between them.
  ASSERT_EQ(engine.Requests(kCreate).size(), 1);
  const auto created = engine.Requests(kCreate)[0];
  // The signature must match one computed from the shared secret, the timestamp sent and the exact
  // body.
  EXPECT_EQ(created.headers.Get("X-Signature"),
            protocol::ComputeSignature("secret", created.headers.Get("X-Timestamp"), created.body));

  // The engine no longer knows its conversation; the platform opens another and the turn still
  // succeeds.
  engine.Once(kStream, http::PageNotFound());
  EXPECT_EQ(Say(chat, "c").back().name, "done");
  platform_.AddInstance(project_, "new", engine.port());
  Say(chat, "d");
  Say(chat, "e");
  // One at the start, one after the 404 and one for the new instance; "d" and "e" share the last.
  EXPECT_EQ(engine.Requests(kCreate).size(), 3);
  platform_.AddInstance(project_, "down", /*port=*/1);
  EXPECT_EQ(Say(chat, "f").back().data, unavailable);
}

TEST_F(Chat, AnEnginesAnswerIsKeptNoLongerThanAMessage) {
  test::LoopbackServer engine;
  engine.On("POST /api/v1/chat/conversations", Json{{"data", {{"id", 5}}}});
  // Three parts make 1,200,000 bytes, more than a stored message may hold.
  const std::string part(400'000, 'a');
  const std::string frame = fmt::format("data: {{\"content\":\"{}\"}}\n\n", part);
  engine.On("POST /api/v1/chat/conversations/5/stream",
            test::Answer::Streamed({frame, frame, frame, "event: done\ndata: {}\n\n"}));
  platform_.AddInstance(project_, "secret", engine.port());
  const std::string chat = Begin({{"project_id", "1"}});

  const auto events = Say(chat, "go on");
  ASSERT_EQ(events.size(), 4);  // The browser sees all of it.
  EXPECT_EQ(events[2].data["content"], part);
  // The stored answer is cut at the bound of a message.
  EXPECT_THAT(Stored(chat),
              ElementsAre("go on", std::string(model::ChatMessage::kMaxTextBytes, 'a')));
}

}  // namespace
}  // namespace loom::platform::handler
