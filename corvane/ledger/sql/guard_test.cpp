/*
 * Tests the guard on SQL queries from the statement's text to the statement that would run.
 * `Guarded` chains the two steps: `CheckSQL` refuses or cleans a statement, and `InjectProjectID`
 * then confines it to a project or refuses it. Further tests look directly at the parser's view of
 * table names and at the choice of timeout. Expected texts are mostly exact, blanks included, so a
 * change in how the statement is rewritten shows up here.
 */
#include <utility>

#include "base/core/text.h"
#include "corvane/ledger/sql/isolation.h"
#include "corvane/ledger/sql/parse_tree.h"
#include "corvane/ledger/sql/query_runner.h"
#include "corvane/ledger/sql/safety_check.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::ledger {
namespace {

using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::IsEmpty;
using Case = std::pair<std::string, std::string>;

// What would run for project 7, or why nothing would.
std::string Guarded(std::string_view sql) {
  const SafetyResult check = CheckSQL(sql);
  // All errors of the first step are joined, so a case can expect several reasons in one text.
  if (!check.ok) return Join(check.errors, "; ");
  const auto confined = InjectProjectID(check.sanitized_sql, 7);
  return confined ? *confined : confined.error().text();
}

TEST(SqlGuardTest, AddsTheLimitAndTheProjectCondition) {
  // A limit of 5000 is cut to 1000, while 10 stays. An existing condition is put in parentheses,
  // so that an OR inside it could not bypass the project condition. The dollar-quoted text
  // contains a quote, a parenthesis and "limit 1", none of which may be taken for syntax. The last
  // case gets no project condition, because `offline_tasks` has no project column and `a` and `b`
  // are WITH queries.
  for (
      const auto& [sql, expected] : std::vector<Case>{
          {"select 1;", "select 1 LIMIT 1000"},
          {"SELECT created_at FROM public.agents LIMIT 5000",
           "SELECT created_at FROM public.agents WHERE (project_id = '7') LIMIT 1000"},
          {"SELECT type FROM project_ledger WHERE amount > 10 GROUP BY type LIMIT 10",
           "SELECT type FROM project_ledger WHERE (project_id = '7') AND ( amount > 10 )GROUP BY type LIMIT 10"},
          {"SELECT * FROM agents WHERE name = $a$') limit 1$a$",
           "SELECT * FROM agents WHERE (project_id = '7') AND ( name = $a$') limit 1$a$ )LIMIT 1000"},
          {"WITH a AS (SELECT 1), b AS (TABLE a) SELECT * FROM b JOIN offline_tasks ON true",
           "WITH a AS (SELECT 1), b AS (TABLE a) SELECT * FROM b JOIN offline_tasks ON true LIMIT 1000"},
      }) {
    EXPECT_EQ(Guarded(sql), expected);
  }
  // The two warnings differ: one for a limit that was added, one for a limit that was lowered.
  EXPECT_THAT(CheckSQL("select 1").warnings, ElementsAre("已自动追加 LIMIT 1000"));
  EXPECT_THAT(CheckSQL("select 1 limit 1001").warnings, ElementsAre("LIMIT 被截断为最大值 1000"));
}

TEST(SqlGuardTest, SaysWhyItRefuses) {
  // Comment signs and forbidden keywords are refused even inside string literals, as '--' and
  // 'update' show. The case with NUL gives its length of 29, since a plain literal would end at
  // that byte. The two long sums reach different limits: 8000 repeats make 16008 bytes, short
  // enough for the parser but nested too deeply, while 500000 repeats fail on length.
  for (const auto& [sql, reason] : std::vector<Case>{
           {" ", "SQL 不能为空"},
           {"SELECT '--'", "禁止使用 SQL 注释"},
           {"SELECT 1; SELECT 2", "禁止多语句"},
           {"SELECT 'a", "字符串字面量未闭合（第 7 字节）"},
           {"SELECT (1", "缺少 1 个右括号"},
           {"SELECT 1)", "第 8 字节出现多余右括号"},
           {"SHOW all", R"(（检测到 "show"）)"},
           {"SELECT 'update'", "禁止使用关键字: UPDATE"},
           {"SELECT pg_sleep(5)", "禁止使用关键字: PG_SLEEP; 禁止调用函数: pg_sleep()"},
           {"SELECT other.lower('a')", "禁止调用函数: other.lower()"},
           {"SELECT * FROM users, users, keys", "查询的表不在白名单内: users, keys"},
           {"SELECT EXTRACT(YEAR FROM occurred_at) FROM project_ledger", "白名单内: occurred_at"},
           {"SELECT * FROM other.agents", "other（仅允许 public schema，禁止 other）"},
           {"SELECT * FROM (agents JOIN agents b ON true)", "无法解析 from ( 之后的表引用"},
           {"SELECT * FROM", "from（语句在表名之前结束）"},
           {"SELECT * FROM (SELECT 1) s", "无法定位表名"},
           {"SELECT 1 LIMIT ALL", "LIMIT 后必须紧跟整数字面量"},
           {"SELECT 1 LIMIT 1.5", "LIMIT 后必须紧跟整数字面量"},
           {"WITH x AS (TABLE agents) SELECT * FROM x", "查询引用了 2 张表（agents, x）"},
           {"SELECT (SELECT count(*) FROM agents)", "表 agents 位于子查询/派生表内（括号深度 1）"},
           {"SELECT * FROM agents a(x)", "列别名列表"},
           {std::string("SELECT * FROM offline_tasks \0", 29), "NUL"},
           {"SELECT 1" + Repeat("+1", 8000), "语句嵌套过深"},
           {"SELECT 1" + Repeat("+1", 500'000), "语句超过"},
       }) {
    // Matches a part of the text only, so a statement may be refused for further reasons as well.
    EXPECT_THAT(Guarded(sql), HasSubstr(reason));
  }
}

TEST(SqlGuardTest, RefusesAStatementLongerThanTheParserTakesAtOnce) {
  // Whatever else is wrong with it goes unsaid; the semicolons and blanks at its end do not count.
  const std::string longest =
      "SELECT 1 FROM agents WHERE name = '" + std::string(16'348, 'a') + "'";
  // The text before the letters has 35 bytes and the closing quote one: 35 + 16348 + 1 = 16384,
  // exactly the longest allowed.
  ASSERT_EQ(longest.size(), kMaxStatementBytes);
  EXPECT_TRUE(CheckSQL(longest + " ; \n").ok);
  // A single error is expected, although the statement is also too long and deletes from a table
  // that is not listed.
  EXPECT_THAT(CheckSQL("DELETE FROM users -- " + Repeat("a", 16'370)).errors,
              ElementsAre(HasSubstr("禁止使用 SQL 注释")));
  // The ban on several statements is reported beside the length, but the DELETE and the unlisted
  // table are not.
  EXPECT_THAT(
      CheckSQL("DELETE FROM users; SELECT '" + Repeat("a", 16'370) + "'").errors,
      ElementsAre(HasSubstr("禁止多语句"), "SQL 解析失败，已拒绝执行: 语句超过 16384 字节"));
  EXPECT_THAT(CheckSQL("DELETE FROM users WHERE '" + Repeat("a", 16'370) + "'").errors,
              ElementsAre("SQL 解析失败，已拒绝执行: 语句超过 16384 字节"));
}

TEST(SqlGuardTest, RefusesWhatNamesTheCatalogueOrTheSession) {
  // Several patterns join names with ".*", which also demands that the errors follow the order of
  // the statement. Quoted "Agents" is refused because names are compared exactly, and `_regclass`
  // because an array type's own name is not listed either.
  for (const auto& [sql, reason] : std::vector<Case>{
           {"SELECT 'secret_stuff'::regclass::oid", "禁止转换为类型: regclass（"},
           {"SELECT CAST('postgres' AS pg_catalog.regrole)", "禁止转换为类型: regrole（"},
           {"SELECT regnamespace 'public', 'x'::regtype[]",
            "禁止转换为类型: regnamespace（仅允许常用数据类型与白名单内表的行类型）; "
            "禁止转换为类型: regtype（"},
           {"SELECT 'x'::regproc, 'x'::regoperator, 'x'::regconfig, 'x'::regcollation",
            "regproc（.*regoperator（.*regconfig（.*regcollation（"},
           {"SELECT '{}'::_regclass", "禁止转换为类型: _regclass（"},
           {"SELECT to_json(NULL::secret_stuff)", "禁止转换为类型: secret_stuff（"},
           {"SELECT ROW(1)::public.secret_stuff", "禁止转换为类型: public.secret_stuff（"},
           {R"(SELECT NULL::"Agents", NULL::other.agents)", "Agents（.*other.agents（"},
           {"SELECT current_user, session_user, current_role",
            "禁止读取会话信息: current_user（数据库角色、schema 与库名不在只读统计范围内）; "
            "禁止读取会话信息: session_user（.*current_role（"},
           {"SELECT * FROM agents WHERE name IN (user, current_schema, current_catalog)",
            "禁止读取会话信息: user（.*current_schema（.*current_catalog（"},
           {"SELECT '1'::oid, 'a=r/a'::aclitem, '1'::oidvector, NULL::record",
            "oid（.*aclitem（.*oidvector（.*record（"},
       }) {
    EXPECT_THAT(Guarded(sql), ::testing::ContainsRegex(reason)) << sql;
  }
  // The counterpart to the refusals: common types, row types of queryable tables with or without
  // "public.", and the current date and time all pass. Apart from the added condition and limit,
  // the text comes out unchanged.
  EXPECT_EQ(Guarded("SELECT amount::numeric(10,2), CAST(id AS text), id::int, occurred_at::date, "
                    "interval '1 day', NULL::agents, NULL::public.project_ledger, "
                    "current_date, current_timestamp FROM project_ledger"),
            "SELECT amount::numeric(10,2), CAST(id AS text), id::int, occurred_at::date, "
            "interval '1 day', NULL::agents, NULL::public.project_ledger, current_date, "
            "current_timestamp FROM project_ledger WHERE (project_id = '7') LIMIT 1000");
  // Types that name nothing in the database.
  const std::string harmless =
      "SELECT '::1'::inet, '<a/>'::xml, '[1,5)'::int4range, 'a b'::tsvector, '(1,2)'::point, "
      "'$.a'::jsonpath, '1'::xid, '0/0'::pg_lsn, '{}'::daterange[]";
  // No table is read, so only the limit is added. The "::1" inside the first literal is not a
  // cast.
  EXPECT_EQ(Guarded(harmless), harmless + " LIMIT 1000");
}

TEST(ParseQueryTest, KnowsWhereANameMeansAWithQuery) {
  // A WITH query is not visible in its own body, so the first `TABLE a` means the real table,
  // while the one in `b` means the query. The inner `c` ends with its subquery, which makes the
  // outer `c` a real table. A schema also rules out a WITH query, so `public.b` is real and is
  // listed as "b".
  const auto query =
      MUST(ParseQuery("WITH a AS (TABLE a), b AS (TABLE a) "
                      "SELECT (WITH c AS (TABLE b) TABLE c) FROM c, public.b, x.y"));
  EXPECT_THAT(query.tables, ElementsAre("a", "c", "b", "x.y"));
  // The outer `a` is the WITH query, so there is no table at that level to filter by project.
  EXPECT_THAT(MUST(ParseQuery("WITH a AS (TABLE a) SELECT 1 FROM a")).filtered_tables, IsEmpty());
  // A DELETE inside WITH is enough to spoil the statement, even though its outer part is a SELECT.
  EXPECT_FALSE(MUST(ParseQuery("WITH a AS (DELETE FROM t) SELECT 1")).is_plain_select);
  // With "OR true" the comparison no longer restricts the rows, so it does not count as requiring
  // project 7.
  EXPECT_EQ(MUST(ParseQuery("SELECT FROM t WHERE project_id = '7' OR true")).required_project, "");
}

TEST(ResolveAISQLTimeoutTest, PrefersTheVariableAndFallsBackOnEightSeconds) {
  // The variable is a number of milliseconds, and blanks around it are ignored.
  EXPECT_EQ(ResolveAISQLTimeout(20s, " 1500 "), 1500ms);
  EXPECT_EQ(ResolveAISQLTimeout(20s, ""), 20s);
  EXPECT_EQ(ResolveAISQLTimeout(0s, ""), 8s);
  // An invalid variable does not fall back on the configured 20 seconds but on the fixed 8; only
  // an empty one leaves the configured value in force.
  for (const char* invalid : {"abc", "0", "-5"}) EXPECT_EQ(ResolveAISQLTimeout(20s, invalid), 8s);
}

}  // namespace
}  // namespace loom::corvane::ledger
