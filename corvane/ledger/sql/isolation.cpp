/*
 * Confines a statement to one project by rewriting its text twice. InjectProjectID tokenizes it,
 * finds the scoped table, splices a project_id condition into the outermost WHERE and then has the
 * result parsed again to prove that the condition took hold. FenceScopedTable takes that result
 * and puts the table behind a WITH query of the same name. Token offsets fit only the text they
 * were taken from, so each entry point tokenizes the text it is given. A shape that cannot be
 * settled becomes an error, not a guess.
 */
#include "corvane/ledger/sql/isolation.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "corvane/ledger/sql/allow_lists.h"
#include "corvane/ledger/sql/parse_tree.h"
#include "corvane/ledger/sql/table_refs.h"

namespace loom::corvane::ledger {
namespace {

Error Unparsed(const Error& cause) { return cause.Wrap("SQL 解析失败，为防跨项目越权已拒绝执行"); }

Error Unconfined(std::string_view table) {
  return Errorf("无法保证隔离条件作用于表 {}，为防跨项目越权已拒绝执行", table);
}

// The table that needs the project condition, if there is one.
Result<std::optional<TableRef>> FindScopedTable(const TableScan& scan) {
  // This comes before the test for scoped tables, because a reference that could not be read might
  // be one, and the empty result below would let it through without a condition.
  if (!scan.unresolvable.empty()) {
    return Errorf("无法解析语句中的表引用（{}），为防跨项目越权已拒绝执行",
                  Join(scan.unresolvable, "; "));
  }
  if (scan.FoundNoTable()) {
    return Error("语句包含 FROM/JOIN 但无法定位表名，为防跨项目越权已拒绝执行");
  }
  // An empty optional means that there is nothing to inject. The limit to one table comes later,
  // so a join of shared tables alone still passes.
  if (std::ranges::none_of(scan.refs, IsProjectScopedTable, &TableRef::name)) {
    return std::optional<TableRef>();
  }
  if (scan.refs.size() > 1) {
    std::vector<std::string> names;
    for (const TableRef& ref : scan.refs) names.push_back(ref.raw);
    return Errorf(
        "查询引用了 {} 张表（{}），其中包含需按项目隔离的表；为防跨项目越权，仅支持单表查询，请拆分为单表后重试",
        names.size(), Join(names, ", "));
  }
  const TableRef& table = scan.refs.front();
  // In "SELECT * FROM (SELECT * FROM t) x" the table has depth 1, while FindWhere and
  // WhereClauseEnd look at depth 0 only.
  if (table.depth > 0) {
    return Errorf(
        "表 {} 位于子查询/派生表内（括号深度 {}），注入点会落在外层查询，无法保证隔离条件作用于该表，已拒绝执行；请改写为单表查询",
        table.name, table.depth);
  }
  // With "t AS x(project_id, ...)" the name project_id would mean whichever column comes first in
  // the table.
  if (table.renames_columns) {
    return Errorf("表 {} 带有列别名列表，无法保证隔离条件作用于 project_id 列，已拒绝执行",
                  table.name);
  }
  return std::optional(table);
}

// The index of the outermost WHERE, if there is one.
Result<std::optional<size_t>> FindWhere(const SqlTokens& tokens, const TableRef& table) {
  std::vector<size_t> found;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // A WHERE in parentheses, as in a subquery or an aggregate's FILTER, belongs to something else
    // and is not counted.
    if (tokens[i].depth == 0 && tokens[i].IsWord("where")) found.push_back(i);
  }
  if (found.empty()) return std::optional<size_t>();
  if (found.size() > 1) {
    return Errorf("语句存在 {} 个顶层 WHERE，project_id 注入点歧义，已拒绝执行", found.size());
  }
  if (found.front() < table.index) {
    return Errorf("顶层 WHERE 位于表 {} 之前，project_id 注入点异常，已拒绝执行", table.name);
  }
  return std::optional(found.front());
}

// The offset of the first clause after the token `from` that must follow a WHERE.
size_t WhereClauseEnd(std::string_view sql, const SqlTokens& tokens, size_t from) {
  // Starts after the WHERE, or after the table name if there is none. "group" and "order" count
  // only before "by", and a clause inside parentheses is passed over. Without any such clause the
  // condition runs to the end of the text.
  for (size_t i = from + 1; i < tokens.size(); ++i) {
    const SqlToken& token = tokens[i];
    const bool begins_clause =
        token.IsAnyWord({"limit", "having", "offset", "window"}) ||
        (token.IsAnyWord({"group", "order"}) && TokenAt(tokens, i + 1).IsWord("by"));
    if (token.depth == 0 && begins_clause) return token.start;
  }
  return sql.size();
}

// For project 7, "SELECT a FROM t WHERE x = 1 OR y = 2 LIMIT 5" becomes "SELECT a FROM t WHERE
// (project_id = '7') AND ( x = 1 OR y = 2 )LIMIT 5". Without the parentheses, AND would bind
// tighter than OR and rows with y = 2 would escape the condition. The condition must also stand
// first, since RequiredProject follows only the first operand of an AND.
Result<std::string> InjectWhere(std::string_view sql, const SqlTokens& tokens,
                                const TableRef& table, uint64_t project_id) {
  // In quotes, the id compares with integer and with text columns.
  const std::string condition = fmt::format("(project_id = '{}')", project_id);
  const std::optional<size_t> where = TRY(FindWhere(tokens, table));
  const size_t end = WhereClauseEnd(sql, tokens, where.value_or(table.index));
  const std::string_view tail = sql.substr(end);
  if (!where) {
    return fmt::format("{} WHERE {}{}{}", TrimRight(sql.substr(0, end), " "), condition,
                       tail.empty() ? "" : " ", tail);
  }
  const size_t own = tokens[*where].end;
  return fmt::format("{} {} AND ({}){}", sql.substr(0, own), condition, sql.substr(own, end - own),
                     tail);
}

// Proves on the very text that will run that the condition governs each scoped table.
Result<void> VerifyConfined(std::string_view sql, uint64_t project_id) {
  // Looks at the parser's tables and not at the tokenizer's. A scoped table that the token scan
  // missed got no condition, so it fails here.
  const ParsedQuery query = TRY_OR(ParseQuery(sql), Unparsed(error));
  for (const std::string& table : query.tables) {
    if (!IsProjectScopedTable(table)) continue;
    // Comparing the filtered tables with all tables read rules out a table that is read only in a
    // subquery, or whose columns are renamed.
    const bool confined = query.is_plain_select && query.tables.size() == 1 &&
                          query.filtered_tables == query.tables &&
                          query.required_project == std::to_string(project_id);
    if (!confined) return Unconfined(table);
  }
  return {};
}

// Only a bare name can stand for a WITH query.
std::string WithoutSchema(std::string_view sql, const SqlTokens& tokens, const TableRef& table) {
  const size_t name = table.index;
  // In "public.t" the dot is one token before the name and the schema two, so the text is cut from
  // the schema on.
  const size_t first = tokens[name - 1].IsPunct('.') ? name - 2 : name;
  return fmt::format("{} {}", sql.substr(0, tokens[first].start), sql.substr(tokens[name].start));
}

// Makes `definition` the statement's first WITH query. Only the leading `tokens` need fit `sql`.
std::string WithLeadingQuery(std::string_view sql, const SqlTokens& tokens,
                             std::string_view definition) {
  // The tokens were taken before WithoutSchema changed the text, but the first two stand before
  // the table and keep their offsets. An existing list is extended after WITH or WITH RECURSIVE,
  // and the comma joins the old first query to the new one.
  if (!tokens[0].IsWord("with")) return fmt::format("WITH {} {}", definition, sql);
  const size_t list = tokens[tokens[1].IsWord("recursive") ? 1 : 0].end;
  return fmt::format("{} {}, {}", sql.substr(0, list), definition, sql.substr(list));
}

}  // namespace

Result<std::string> InjectProjectID(std::string_view sql, uint64_t project_id) {
  std::string confined(sql);
  if (project_id == 0) return confined;
  const SqlTokens tokens = TRY_OR(TokenizeSQL(sql), Unparsed(error));
  if (const auto table = TRY(FindScopedTable(ScanTableRefs(tokens)))) {
    confined = TRY(InjectWhere(sql, tokens, *table, project_id));
  }
  TRY(VerifyConfined(confined, project_id));
  return confined;
}

Result<std::string> FenceScopedTable(std::string_view sql, uint64_t project_id) {
  const ParsedQuery query = TRY_OR(ParseQuery(sql), Unparsed(error));
  const auto scoped = std::ranges::find_if(query.tables, IsProjectScopedTable);
  if (project_id == 0 || scoped == query.tables.end()) return std::string(sql);
  const SqlTokens tokens = TRY_OR(TokenizeSQL(sql), Unparsed(error));
  const auto table = TRY(FindScopedTable(ScanTableRefs(tokens)));
  // The parser sees a scoped table where the token scan sees none, so there is no position to
  // rewrite.
  if (!table) return Unconfined(*scoped);

  // The planner moves no condition past an OFFSET.
  const std::string fence =
      fmt::format("{0} AS (SELECT * FROM public.{0} WHERE project_id = '{1}' OFFSET 0)",
                  table->name, project_id);
  // The statement's bare name now means the fence, while the fence itself reads "public." and so
  // the real table. The parser counts only the latter, which is why exactly one table must remain.
  std::string fenced = WithLeadingQuery(WithoutSchema(sql, tokens, *table), tokens, fence);
  // The fence must be the one place that still reads a real table.
  if (TRY_OR(ParseQuery(fenced), Unparsed(error)).tables.size() != 1)
    return Unconfined(table->name);
  return fenced;
}

}  // namespace loom::corvane::ledger
