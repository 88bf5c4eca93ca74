/*
 * Drives the routes under /ledger/ai through a real test engine, with a scripted model server
 * standing in for the language model. The SQL cases send statements to the execute route and check
 * that the answer holds project 7's rows alone, stays within its row, byte and time bounds, and
 * that forbidden statements are refused. The generation cases script the model's next reply first
 * and then read the events, stored bills or errors that follow from it. Both projects seeded by
 * the fixture own matching rows, so a missing project filter shows up as an extra "of 8".
 */
#include "corvane/app/wiring/ledger.h"
#include "corvane/model/ledger.h"
#include "corvane/model/task_queue.h"
#include "corvane/model/token_billing_record.h"
#include "testing/basics/assertions.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using test::ModelReply, test::Pluck;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::StartsWith;

// The helpers send project_id=7 in the URL, so project 8 plays the stranger whose rows must stay
// unseen.
class LedgerAnalysisTest : public ::testing::Test {
 protected:
  // The ledger keys its rows by a numeric project and the task queue by a text one, so seeding
  // both tables covers both kinds of filter. The description and the task id name their owner,
  // which lets a test tell from a value whose row it got.
  LedgerAnalysisTest() {
    for (const uint64_t project : {7, 8}) {
      const std::string id = std::to_string(project);
      engine_.Insert(model::ProjectLedger{.project_id = project,
                                          .type = "expense",
                                          .category = "other",
                                          .amount = 2.5,
                                          .description = "of " + id});
      engine_.Insert(
          model::TaskQueue{.task_id = id, .project_id = id, .title = "t", .status = "failed"});
    }
  }

  test::ApiAnswer Execute(std::string_view sql) const {
    return engine_.api().Post("/ledger/ai/sql/execute?project_id=7", {{"sql", sql}});
  }
  // Ok() demands a successful answer, so a refused statement fails here; tests that expect a
  // refusal use Execute.
  Json Rows(std::string_view sql) const { return Execute(sql).Ok()["rows"]; }
  test::EventReader Generate(std::string_view what) const {
    return engine_.api().PostEvents(fmt::format("/ledger/ai/{}/generate?project_id=7", what),
                                    {{"prompt", "本月支出"}});
  }
  // Bills are counted in the database rather than taken from an answer, because a stream that
  // broke off or was abandoned has to be billed too.
  int64_t Bills() const {
    return MUST(engine_.Rows<model::TokenBillingRecord>().Where("project_id = '7'").Count());
  }

  // The engine takes its provider from this server, so the server must be declared first: members
  // are built in the order of declaration and destroyed in reverse.
  test::ModelServer model_;
  test::TestEngine engine_{model_.AsProvider()};
};

// The statements differ in where a project filter has to take hold. Put in front of "id < 0 OR
// true" without parentheses, it would be undone by the OR. As a mere join condition it would not
// stop a FULL JOIN from returning project 8's unmatched row. With both rows in view, mode()
// ordered descending would pick "of 8", and a named window needs the filter placed before its
// WINDOW clause.
TEST_F(LedgerAnalysisTest, AnswersOnlyTheCallersRows) {
  for (
      const char* sql : {
          "SELECT * FROM project_ledger WHERE id < 0 OR true",
          "SELECT * FROM (SELECT 1) s, project_ledger",
          "SELECT p.* FROM (SELECT 1) s FULL JOIN public.project_ledger p ON true",
          "SELECT mode() WITHIN GROUP (ORDER BY description DESC) AS description FROM project_ledger",
          "SELECT description, rank() OVER w FROM project_ledger WINDOW w AS (ORDER BY id)",
      }) {
    EXPECT_THAT(Pluck(Rows(sql), "description"), ElementsAre("of 7")) << sql;
  }
  EXPECT_THAT(Pluck(Rows("SELECT task_id FROM task_queue"), "task_id"), ElementsAre("7"));
  // Columns become keys of a JSON object, so names must be unique. The second sum would become
  // sum_2, but a later column claims that alias, so it is called sum_3. sum(1) is 1 because one
  // ledger row is visible, and the quoted question mark must survive as text instead of being
  // taken for a parameter.
  EXPECT_EQ(
      Rows("SELECT sum(amount), sum(1), true AS sum_2, NULL AS n, '?' AS q FROM project_ledger"),
      Json::Array({Json{{"sum", 2.5}, {"sum_3", 1}, {"sum_2", true}, {"n", nullptr}, {"q", "?"}}}));
  // No row was seeded in either table; the answer must then be an empty array, not null.
  EXPECT_EQ(Rows("SELECT * FROM offline_tasks a JOIN approval_requests b USING (task_id)"),
            Json::Array());
  // Bytes come back as the text they spell in UTF-8: the three bytes e8 b4 a6 make one character.
  EXPECT_EQ(Rows(R"(SELECT 'hi'::bytea AS b, '\xe8b4a6'::bytea AS c, 'x'::text AS t)"),
            Json::Array({Json{{"b", "hi"}, {"c", "账"}, {"t", "x"}}}));
  // The statement's own limit is an expression worth 5000, yet the answer stops at 1000 rows.
  EXPECT_EQ(Execute("SELECT generate_series(1, 5000) LIMIT 1000 * 5").Ok()["count"], 1000);
  EXPECT_THAT(Execute("SELECT * FROM offline_tasks LIMIT 1 FOR SHARE").message,
              HasSubstr("read-only"));
}

// The bound is 4 MiB for a whole answer, counted by what its cells cost and not by the text alone.
// The cases sit just at the bound, just over it and far beyond it.
TEST_F(LedgerAnalysisTest, BoundsTheAnswerInBytes) {
  const auto rows_of = [&](int64_t length, int64_t count) {
    return Execute(
        fmt::format("SELECT lpad('a', {}) AS big, generate_series(1, {}) AS n", length, count));
  };
  // A row counts its text, the one digit of n, and for each cell its column's name and 16 bytes:
  // four of them fill the bound exactly.
  constexpr int64_t kFilling = (1 << 20) - 37;
  // The 37 bytes are 1 for the digit, 3 + 1 for the names big and n, and 2 * 16 for the cells. A
  // row thus counts 1 MiB, and four make 4 MiB.
  const Json whole = rows_of(kFilling, 4).Ok();
  EXPECT_EQ(whole["count"], 4);
  EXPECT_EQ(whole["rows"][size_t{3}]["big"].String().size(), kFilling);
  // Many cells cost memory however short they are.
  const auto nulls = [&](int columns) {
    std::string sql = "SELECT generate_series(1, 1000) AS g";
    for (int i = 1; i <= columns; ++i) sql += fmt::format(", NULL AS c{}", i);
    return Execute(sql);
  };
  // With 200 NULL columns a row counts 3200 bytes for those cells and 692 for their names, plus
  // about 20 for g, so 1000 rows stay near 3.9 MB. With 300 columns the same sum gives about 5.9
  // MB, which is over.
  EXPECT_EQ(nulls(200).Ok()["count"], 1000);
  const std::string too_large =
      "400 1001 查询结果超过 4 MiB 上限，已停止读取；请缩小查询范围（少选列、截短长文本、"
      "加筛选条件或减小 LIMIT）后重试";
  EXPECT_EQ(nulls(300).Summary(), too_large);
  // The server itself turns away a row too large to keep, but never one that fits however long
  // its text as a record is.
  const Json quotes = Rows(fmt::format("SELECT lpad('', {}, '\"') AS q", (4 << 20) - 17));
  // One name byte and 16 for the cell leave 4 MiB - 17 for the text, so this row fills the bound
  // exactly. A quotation mark doubles when escaped, so a size taken from the escaped text would
  // wrongly refuse it.
  EXPECT_EQ(quotes[size_t{0}]["q"].String(), std::string((4 << 20) - 17, '"'));
  // One byte more in four rows exceeds the bound by four bytes. The other two pairs are too large
  // by far, the last one in a single row.
  for (const auto& [length, count] : std::vector<std::pair<int64_t, int64_t>>{
           {kFilling + 1, 4}, {20'000'000, 10}, {100'000'000, 1}}) {
    EXPECT_EQ(rows_of(length, count).Summary(), too_large);
  }
  // A refused answer must leave the connection fit for the next query.
  EXPECT_EQ(Rows("SELECT 1 AS n").size(), 1u);
}

// The call fails on any description and quotes it, if it gets to see the row.
TEST_F(LedgerAnalysisTest, NoErrorQuotesAnotherProjectsRow) {
  const std::string probe = "date_part(description, timestamp '2020-01-01') IS NULL";
  // The project's own row may be quoted in an error, which also proves that the probe does fail on
  // a description it sees.
  EXPECT_THAT(Execute("SELECT " + probe + " FROM project_ledger").message, HasSubstr("of 7"));
  // Knowing how small the table is, the planner scans all of it.
  MUST(engine_.db.Exec(engine_.ctx, "DELETE FROM project_ledger WHERE project_id = 7"));
  MUST(engine_.db.Exec(engine_.ctx, "ANALYZE project_ledger"));
  // Only project 8's row is left now. An empty answer instead of an error shows that the project
  // filter ran before the probe in each of these spellings, among them a quoted name with no space
  // before it and a probe placed in a join condition.
  for (const std::string head : {
           "SELECT * FROM project_ledger WHERE",
           R"(SELECT * FROM"public"."project_ledger" WHERE)",
           "WITH x AS (SELECT 1) SELECT * FROM project_ledger p JOIN (SELECT 1) s ON",
           "WITH RECURSIVE x AS (SELECT 1) SELECT * FROM public.project_ledger WHERE",
       }) {
    EXPECT_EQ(Rows(head + " " + probe), Json::Array()) << head;
  }
}

// Some of these rest on PostgreSQL's finer rules. A WITH name does not hide the table inside its
// own query unless RECURSIVE is given, so the inner connectors is the real table.
// "(x).current_setting" is another way to call a function. A literal continued on the next line
// keeps its E escapes. Column aliases or USING can make project_id mean something other than the
// ledger's column.
TEST_F(LedgerAnalysisTest, RefusesEveryWayAroundTheGuard) {
  for (const char* sql : {
           "DELETE FROM project_ledger",
           "WITH x AS (DELETE FROM project_ledger RETURNING *) SELECT * FROM x",
           "SELECT * FROM connectors",
           "SELECT * FROM project_ledger JOIN budget_alerts ON true",
           "WITH connectors AS (SELECT * FROM connectors) SELECT * FROM connectors",
           "WITH a AS (SELECT * FROM connectors), connectors AS (SELECT 1) SELECT * FROM a",
           "SELECT * FROM connectors WINDOW w AS (), connectors AS ()",
           "SELECT * FROM interaction_logs a JOIN agent_task_logs b ON true, connectors",
           "SELECT * FROM interaction_logs a JOIN agent_task_logs b ON true, project_ledger",
           "SELECT * FROM interaction_logs TABLESAMPLE bernoulli (1), connectors",
           "SELECT * FROM interaction_logs *, project_ledger",
           R"(WITH "only" AS (SELECT 1) SELECT * FROM ONLY project_ledger)",
           "SELECT table_to_xml_and_xmlschema('project_ledger', true, true, '')",
           "SELECT ts_stat('SELECT description::tsvector FROM project_ledger')",
           "WITH lower AS (SELECT 1) SELECT t.current_setting FROM lower('port') t",
           R"(SELECT U&"\0074s_stat"('SELECT 1'))",
           R"(WITH u AS (SELECT 1) SELECT * FROM U&"project_ledger")",
           "SELECT E'a'\n'\\'', description FROM project_ledger WHERE '' <> '\\'",
           "SELECT ('port'::text).current_setting",
           "SELECT (ARRAY['port'])[1].current_setting",
           "SELECT * FROM project_ledger p(a, b), (SELECT 7 AS project_id) s",
           "SELECT * FROM project_ledger FULL JOIN (SELECT 7 AS project_id) s USING (project_id)",
           "SELECT 'pg_authid'::regclass::oid",
           "SELECT to_json(NULL::connectors)",
           "SELECT current_user, current_catalog",
           // The tokenizer takes what stands between backquotes for one name.
           "SELECT 1 ` 1, description FROM project_ledger WHERE 1 ` 1",
       }) {
    EXPECT_EQ(Execute(sql).code, 1001) << sql;
  }
  // The project is checked even for a statement that reads no table.
  EXPECT_EQ(
      engine_.api().Post("/ledger/ai/sql/execute?project_id=8", {{"sql", "SELECT 1"}}).Summary(),
      "403 3000 无权限访问");
  // The check route reports a refused statement inside a successful answer, while the execute
  // route fails with an error.
  EXPECT_EQ(
      engine_.api().Post("/ledger/ai/sql/check", {{"sql", "SELECT * FROM users LIMIT 1"}}).Ok(),
      Json({{"ok", false}, {"errors", Json::Array({"查询的表不在白名单内: users"})}}));
}

TEST_F(LedgerAnalysisTest, CancelsASlowQuery) {
  // The changed timeout takes effect through the restart. The statement would count about 10^11
  // rows, so it cannot finish within 200ms by luck.
  engine_.config.ledger.ai_sql_timeout = 200ms;
  engine_.Restart();
  EXPECT_EQ(
      Execute("SELECT count(*) FROM (SELECT generate_series(1, 99999999999)) s, project_ledger")
          .Summary(),
      "400 1001 SQL 执行超过 200ms 已中断，请缩小时间范围或减少聚合维度");
}

// Four endings of a stream are played in turn: complete, abandoned by the client, broken off by
// the model, and refused before the first piece.
TEST_F(LedgerAnalysisTest, StreamsAndBillsWhatTheModelWrites) {
  model_.Next(ModelReply::Deltas({"SELECT", " 1"}));
  const auto events = Generate("sql").ReadAll();
  ASSERT_THAT(test::EventNames(events), ElementsAre("", "", "done"));
  EXPECT_EQ(events[1].data, Json({{"delta", " 1"}}));
  EXPECT_THAT(model_.Prompt(), HasSubstr("项目ID=7 的请求：本月支出\n\n请生成 SQL。"));
  EXPECT_EQ(Bills(), 1);

  model_.Next(ModelReply("SELECT").ThenHang());
  // The reader is a temporary and goes away at the end of this statement, which closes the stream
  // while the model still hangs. The bill is written some time after that, so the next line waits
  // for it.
  EXPECT_EQ(Generate("sql").Next().value().data["delta"], "SELECT");  // Then the client leaves.
  EXPECT_TRUE(test::Eventually([&] { return Bills() == 2; }));

  model_.Next(ModelReply("<html>").ThenBreak());
  // A break after the first piece still ends in "done", after the "error"; a refusal at the start,
  // below, sends the error alone.
  EXPECT_THAT(test::EventNames(Generate("html").ReadAll()), ElementsAre("", "error", "done"));

  model_.Always(ModelReply::Refusal(400));
  const auto refused = Generate("sql").ReadAll();
  ASSERT_THAT(test::EventNames(refused), ElementsAre("error"));
  EXPECT_THAT(refused[0].text, StartsWith("start llm stream: "));
}

// The outer result succeeds even when the option is unusable: the model's text and the error come
// back together. A caller must therefore look at outcome as well.
TEST_F(LedgerAnalysisTest, KeepsARefusedChartOptionWithItsError) {
  const ledger::Analyst& analyst = engine_.Get<wiring::Ledger>().analyst;
  model_.Next("好的：{}");
  const auto refused = MUST(analyst.GenerateChartOption(engine_.ctx, "画图", {}));
  EXPECT_EQ(refused.option, "好的：{}");
  EXPECT_THAT(test::ErrorText(refused.outcome), StartsWith("invalid json option: "));

  model_.Next(ModelReply("{\"series\"").ThenBreak());
  const auto broken = MUST(analyst.GenerateChartOption(engine_.ctx, "画图", {}));
  EXPECT_EQ(broken.option, "{\"series\"");
  EXPECT_FALSE(broken.outcome);
}

// The route's body must hold a prompt; the service itself passes an empty one on.
TEST_F(LedgerAnalysisTest, PassesAnEmptyPageRequestOnToTheModel) {
  const ledger::Analyst& analyst = engine_.Get<wiring::Ledger>().analyst;
  model_.Next("<html></html>");
  std::string page;
  const auto written = MUST(analyst.GenerateHTMLStream(
      engine_.ctx, 7, "", [&](std::string_view piece) { page += piece; }));
  EXPECT_OK(written.outcome);
  EXPECT_EQ(page, "<html></html>");
  EXPECT_THAT(model_.Prompt(), ::testing::EndsWith("为项目 ID=7 生成数据可视化页面。需求：\n"));
  // The SQL generator does refuse an empty prompt, unlike the page generator above.
  EXPECT_EQ(test::ErrorText(analyst.GenerateSQLStream(engine_.ctx, {7, ""}, {})),
            "prompt 不能为空");
  EXPECT_EQ(engine_.api().Post("/ledger/ai/html/generate?project_id=7", {{"prompt", ""}}).code,
            1002);
}

TEST_F(LedgerAnalysisTest, AcceptsOnlyJsonAsAChartOption) {
  const auto chart = [&](const char* answer) {
    model_.Next(answer);
    return engine_.api().Post("/ledger/ai/chart/generate",
                              {{"prompt", "画图"}, {"data", Json::Array()}});
  };
  EXPECT_EQ(chart("```json\n{\"series\": []}\n```").Ok()["option"], R"({"series": []})");
  EXPECT_THAT(chart("好的：{}").Summary(), StartsWith("500 5000 invalid json option: "));
  // Neither request names a project, yet both are billed to project 7, and the refused answer
  // costs as much of a bill as the accepted one.
  EXPECT_EQ(Bills(), 2);
}

}  // namespace
}  // namespace loom::corvane::handler
