/*
 * Runs the meeting endpoints against a test engine whose language model is a scripted server.
 * Analysis goes on after an import has been answered, so a test that judges its outcome scripts
 * the reply first, imports, and then waits for the status it expects. Rows that the API client of
 * project 7 would not create, such as another project's meeting or knowledge base, are inserted
 * through the engine.
 */
#include "base/core/text.h"
#include "base/os/directory.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/meeting.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/paged_answers.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using ::testing::HasSubstr, ::testing::StartsWith;

class MeetingTest : public ::testing::Test {
 protected:
  // Gives the meeting's path.
  std::string Import(std::string_view kb_id = "") const {
    const Json body{{"title", "周会"}, {"content", "记录"}, {"kb_id", kb_id}};
    return base + "/" + api.Post(base + "/import-text", body).Ok()["meeting_id"].String();
  }
  // Polls until the meeting shows the status, then fetches it afresh. A wait that runs out is
  // recorded as a failure but does not stop the test, so later checks still run on whatever the
  // last fetch gave.
  Json Await(const std::string& path, std::string_view status) const {
    EXPECT_TRUE(
        test::Eventually([&] { return api.Get(path).Ok()["meeting"]["status"] == status; }));
    return api.Get(path).Ok();
  }
  test::ApiAnswer Upload(std::string_view name, std::string_view content) const {
    return api.Upload(base + "/import-file", http::MultipartBody().AddFile("file", name, content));
  }

  // The order of these members matters: the engine is built from the model server and the client
  // from the engine, and they are destroyed in reverse.
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};
  const test::ApiClient api = engine.api();
  const std::string base = "/projects/7/meetings";
};

TEST_F(MeetingTest, MinutesBecomeActionItemsAndSearchableKnowledge) {
  engine.Insert(model::KnowledgeBase{.kb_id = "kb", .company_id = "1", .project_id = "7"});
  // The reply sits in a Markdown fence and its second action item is blank, so one item of the two
  // is expected below.
  model.Always(R"(```json
    {"summary": "定价", "decisions": ["涨价"],
     "action_items": [{"content": "改价目表", "assignee": "小王"}, {"content": " "}]}
    ```)");
  const Json done = Await(Import("kb"), "done");

  EXPECT_EQ(done["meeting"]["title"], "周会");
  // The reply names no participants, and the field then holds the text "null" as a string, not a
  // JSON null.
  EXPECT_EQ(done["meeting"]["participants"], "null");
  EXPECT_EQ(done["action_items"].size(), 1);
  const Json hits = api.Post("/kb/search", {{"query", "定价"}, {"company_id", "1"}}).Ok();
  EXPECT_EQ(hits[0]["doc_name"], "周会.md");
  EXPECT_THAT(hits[0]["content"].String(), HasSubstr("- 改价目表（责任人：小王）"));
}

// The page goes out a meeting at a time, in the bytes that one answer of the whole page would be.
TEST_F(MeetingTest, APageOfMeetingsIsAnsweredWholeAndNewestFirst) {
  for (const char* id : {"m1", "m2", "m3"}) {
    // Each repeat is 7 bytes in UTF-8, two characters of 3 bytes and a newline, so one meeting
    // holds 700,000 bytes.
    engine.Insert(model::Meeting{.meeting_id = id,
                                 .project_id = "7",
                                 .title = id,
                                 .raw_content = Repeat("记录\n", 100'000)});
  }
  engine.Insert(model::Meeting{.meeting_id = "other", .project_id = "8"});
  // Rows inserted so quickly may share a creation time, so the ID settles their order.
  const auto newest = MUST(engine.Rows<model::Meeting>()
                               .Where("project_id = ?", "7")
                               .Order("created_at DESC, id DESC")
                               .Find());
  // Three meetings at two a page give pages of two and one. Page 3 at the default of 20 lies past
  // the end and is an empty page, not an error.
  test::ExpectPagesAnsweredWhole<model::Meeting>(api, base, 3,
                                                 {
                                                     {"?per_page=2", {newest[0], newest[1]}, 1, 2},
                                                     {"?per_page=2&page=2", {newest[2]}, 2, 2},
                                                     {"?page=3", {}, 3, 20},
                                                 });
}

TEST_F(MeetingTest, AnotherProjectsBaseReceivesNothing) {
  engine.Insert(model::KnowledgeBase{.kb_id = "kb", .company_id = "1", .project_id = "8"});
  model.Always(R"({"title": "题"})");
  // The base belongs to project 8, so the analysis still finishes but files no document there.
  EXPECT_EQ(Await(Import("kb"), "done")["meeting"]["doc_ids"], "[]");
  EXPECT_EQ(MUST(engine.Rows<model::KnowledgeDocument>().Count()), 0);
  EXPECT_EQ(api.Get("/projects/8/meetings").code, 3000);
}

TEST_F(MeetingTest, SimultaneousConversionsMakeOneTask) {
  const Json item{{"content", Repeat("长", 300)}};
  model.Always(json::Encode({{"title", Repeat("题", 300)}, {"action_items", Json::Array({item})}}));
  const auto path = Import();
  const auto item_id = Await(path, "done")["action_items"][0]["item_id"].String();

  const auto codes = test::Concurrently(
      2, [&](size_t) { return api.Post(path + "/action-items/" + item_id + "/convert").code; });
  // Either request may win, so the codes are compared in any order; the loser is refused and adds
  // no second task.
  EXPECT_THAT(codes, ::testing::UnorderedElementsAre(0, 1001));
  const auto tasks = MUST(engine.Rows<model::AutoOpsTask>().Find());
  ASSERT_EQ(tasks.size(), 1);
  // The name is cut to 255 characters, while the description keeps all 300.
  EXPECT_EQ(tasks[0].name, Repeat("长", 255));
  EXPECT_EQ(tasks[0].desc, Repeat("长", 300));
}

TEST_F(MeetingTest, AnEditWritesTheTitleAsGivenOrNothing) {
  model.Always("{}");
  const auto path = Import();
  // Waits for the analysis to end, so that it cannot write to the meeting while the edits are
  // being checked.
  Await(path, "error");
  // 255 of these characters take 765 bytes and still fit, so the limit counts characters. The
  // substr drops the base and its slash, which leaves the meeting ID.
  EXPECT_EQ(api.Put(path, {{"title", Repeat("题", 255)}}).Ok()["meeting_id"],
            path.substr(base.size() + 1));
  EXPECT_EQ(api.Get(path).Ok()["meeting"]["title"], Repeat("题", 255));

  // The summary sent along would be acceptable, but the title's refusal must keep it from being
  // written too.
  EXPECT_EQ(api.Put(path, {{"title", Repeat("长", 300)}, {"summary", "新摘要"}}).Summary(),
            "400 1001 「title」长度不能超过 255 个字符");
  EXPECT_EQ(api.Put(path, {{"title", ""}, {"summary", ""}}).code, 1001);
  const Json meeting = api.Get(path).Ok()["meeting"];
  EXPECT_EQ(meeting["title"], Repeat("题", 255));
  EXPECT_NE(meeting["summary"], "新摘要");
}

TEST_F(MeetingTest, OnlyAFinishedAnalysisCanBeRepeated) {
  model.Next("{}");
  const auto path = Import();
  EXPECT_EQ(Await(path, "error")["meeting"]["error_msg"], "LLM 未返回有效梳理结果");

  // The hanging reply holds the meeting in "analyzing", so the second request is sure to arrive
  // during the analysis.
  model.Next(test::ModelReply().ThenHang());
  api.Post(path + "/reprocess").Ok();
  Await(path, "analyzing");
  EXPECT_EQ(api.Post(path + "/reprocess").Summary(), "500 5000 会议正在梳理中，请稍后再试");
}

TEST_F(MeetingTest, FilesAreCheckedForKindSizeAndContent) {
  // The extension is matched whatever its case, and the title is the file name without it.
  EXPECT_EQ(Upload("Minutes.TXT", "记录").Ok()["title"], "Minutes");
  EXPECT_THAT(Upload("a.m4a", "x").Summary(), StartsWith("400 1001 暂不支持音视频文件（.m4a）"));
  // Blank, so that the largest file passes the size check without being analysed.
  const std::string large(52'428'800, ' ');
  // 52,428,800 bytes is 50 × 1024 × 1024, exactly the limit, so this file gets as far as the check
  // for blank content. One more byte is refused for its size.
  EXPECT_EQ(Upload("a.txt", large).Summary(), "400 1001 文件内容为空，无法梳理");
  EXPECT_EQ(Upload("a.txt", large + " ").Summary(), "400 1001 文件大小超过 50MB 限制");
  // The text is kept, and the files, which nothing names, are not.
  std::vector<std::string> left;
  const auto files = os::ReadDirectory(engine.dir.Path("data/uploads"));
  // A directory that cannot be read, for instance because it was never made, counts as empty.
  for (const os::FileInfo& file : files.value_or(std::vector<os::FileInfo>())) {
    left.push_back(file.name);
  }
  EXPECT_THAT(left, ::testing::IsEmpty());
}

}  // namespace

}  // namespace loom::corvane::handler
