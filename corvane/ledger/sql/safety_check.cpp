/*
 * Decides whether a statement may run and returns the text to run in its place. The checks go from
 * raw text to tokens and keywords, then to the parser's view of functions, types and tables, which
 * are held against allow-lists. Objections pile up in one list, so a caller can learn of several
 * at once; only where later checks would have nothing sound to work on does the examination stop
 * early. The statement counts as accepted if that list is empty at the end, and only then is its
 * text handed back.
 */
#include "corvane/ledger/sql/safety_check.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/core/number.h"
#include "base/core/regex.h"
#include "base/core/utf8.h"
#include "corvane/ledger/sql/allow_lists.h"
#include "corvane/ledger/sql/parse_tree.h"
#include "corvane/ledger/sql/table_refs.h"

namespace loom::corvane::ledger {
namespace {

// Matched in lower case against whole runs of word characters, so entries must be lower case too.
// A column "updated_at" is one word and does not match "update".
constexpr std::string_view kForbiddenKeywords[] = {
    // Whatever is not one plain query.
    "insert", "update", "delete", "drop", "alter", "truncate", "grant", "revoke", "create",
    "vacuum", "merge", "copy", "call", "set", "reset", "load", "into", "refresh", "reindex",
    "union", "intersect", "except",
    // Whatever reaches into the server.
    "pg_sleep", "pg_terminate_backend", "pg_cancel_backend", "lo_import", "lo_export",
    "pg_read_file", "pg_read_binary_file", "pg_write_file", "pg_ls_dir", "pg_stat_file",
    "pg_reload_conf", "pg_rotate_logfile", "pg_log_backend_memory_contexts",
    "pg_import_system_collations", "dblink_connect", "dblink_exec", "dblink",
    "pg_execute_server_program"};

constexpr auto kNoTableFound =
    "语句包含 FROM/JOIN 但无法定位表名（可能含子查询常量、表函数或非常规写法），已拒绝执行";

// One check of one statement, which collects every objection.
class Check {
 public:
  // Only a view is kept, so the caller's text must outlive the check.
  explicit Check(std::string_view raw_sql) : raw_(TrimmedView(raw_sql)) {}

  // Callable only on an expiring object, because it moves the text and the result out and leaves
  // nothing to run again.
  SafetyResult Run() && {
    Examine();
    result_.ok = result_.errors.empty();
    if (result_.ok) result_.sanitized_sql = std::move(sql_);
    return std::move(result_);
  }

 private:
  void Examine() {
    // Knows nothing of literals: 'a;b' is refused just like "SELECT 1; SELECT 2", while a single
    // semicolon at the end passes.
    static const Regex kSecondStatement(R"(;\s*\S)");
    if (raw_.empty()) return Refuse("SQL 不能为空");
    if (ContainsAny(raw_, {"--", "/*"})) {
      return Refuse("禁止使用 SQL 注释（-- 或 /* */），请去除注释后重试");
    }
    if (kSecondStatement.Matches(raw_)) Refuse("禁止多语句（检测到 ; 后跟内容）");
    std::string_view statement = raw_;
    while (statement.ends_with(';')) statement.remove_suffix(1);
    statement = TrimmedView(statement);
    // No statement longer than the parser takes can pass, and one of megabytes is not copied to
    // find out what else is wrong with it.
    if (statement.size() > kMaxStatementBytes) return RefuseUnparsed(StatementTooLong());
    // From here until ApplyLimit the text must not change, since the tokens hold offsets into it.
    sql_ = statement;

    const auto tokens = TokenizeSQL(sql_);
    if (!tokens) return RefuseUnparsed(tokens.error());
    const auto parsed = ParseQuery(sql_);
    CheckKeywords();
    // A failed parse skips these two checks. That lets nothing through, as CheckParseTree refuses
    // such a statement whenever no other objection has been found.
    if (parsed) CheckCalls(*parsed);
    if (parsed) CheckCatalogueNames(*parsed);
    CheckTables(ScanTableRefs(*tokens));
    ApplyLimit(*tokens);
    // Runs last and only on a statement without objections, so that tables already refused by the
    // token scan are not reported twice.
    if (result_.errors.empty()) CheckParseTree(parsed);
  }

  // Literals and quoted names are searched too.
  void CheckKeywords() {
    static const Regex kWord(R"(\w+)");
    const std::string lowered = ToLower(sql_);
    // The parenthesis ends the word as well, so "select(1)" is seen to begin with "select".
    const std::string_view first =
        std::string_view(lowered).substr(0, lowered.find_first_of(" \t\n("));
    if (!IsOneOf(first, {"select", "with"})) {
      Refuse(
          fmt::format("只允许 SELECT 或 WITH 开头的查询语句（检测到 {}）", Quote(Echoed(first))));
    }
    std::set<std::string, std::less<>> words;
    for (const auto& word : kWord.FindAll(lowered)) words.insert(word[0]);
    for (const std::string_view keyword : kForbiddenKeywords) {
      if (words.contains(keyword)) Refuse(fmt::format("禁止使用关键字: {}", ToUpper(keyword)));
    }
  }

  void CheckCalls(const ParsedQuery& parsed) {
    // The names come from the parser without "pg_catalog." but with any other schema, so
    // "other.lower" is looked up under that full name and not as "lower".
    for (const std::string& name : parsed.functions) {
      if (IsAllowedFunction(name)) continue;
      Refuse(fmt::format(
          "禁止调用函数: {}()（系统目录/文件/大对象/外部访问/会话参数类函数不在只读统计范围内）",
          name));
    }
  }

  // Casts and session values could reveal what the allow-lists keep out: other tables, the
  // database role and the schema.
  void CheckCatalogueNames(const ParsedQuery& parsed) {
    for (const std::string& type : parsed.types) {
      if (IsAllowedType(type)) continue;
      Refuse(fmt::format("禁止转换为类型: {}（仅允许常用数据类型与白名单内表的行类型）", type));
    }
    for (const std::string& value : parsed.session_values) {
      Refuse(fmt::format("禁止读取会话信息: {}（数据库角色、schema 与库名不在只读统计范围内）",
                         value));
    }
  }

  void CheckTables(const TableScan& scan) {
    std::vector<std::string> unknown;
    for (const TableRef& ref : scan.refs) {
      // A reference to a WITH query is no real table. The tables that its body reads are judged on
      // their own.
      if (!ref.is_cte && !IsAllowedQueryTable(ref.name)) unknown.push_back(ref.raw);
    }
    RefuseTables(unknown);
    for (const std::string& item : scan.unresolvable) {
      Refuse(
          fmt::format("无法解析 {} 之后的表引用，已拒绝执行（可能是非常规写法或绕过尝试）", item));
    }
    if (scan.FoundNoTable()) Refuse(kNoTableFound);
  }

  void ApplyLimit(const SqlTokens& tokens) {
    // Only a LIMIT outside parentheses bounds the whole answer, so "SELECT a FROM (SELECT a FROM t
    // LIMIT 5) x" still gets one appended.
    const auto limit = std::ranges::find_if(
        tokens, [](const SqlToken& token) { return token.depth == 0 && token.IsWord("limit"); });
    if (limit == tokens.end()) {
      sql_ += fmt::format(" LIMIT {}", kMaxQueryRows);
      result_.warnings.push_back(fmt::format("已自动追加 LIMIT {}", kMaxQueryRows));
      return;
    }
    const size_t index = limit - tokens.begin();
    const SqlToken& number = TokenAt(tokens, index + 1);
    const auto rows = ParseInt(number.text);
    // An expression, a parameter or ALL has no value that can be compared here. A point after the
    // number means that the token is not the whole limit.
    if (number.kind != TokenKind::kNumber || !rows || TokenAt(tokens, index + 2).IsPunct('.')) {
      Refuse("LIMIT 后必须紧跟整数字面量（如 LIMIT 100），无法核验上限的 LIMIT 已拒绝执行");
    } else if (*rows > kMaxQueryRows) {
      // Swaps the digits alone, so whatever follows, such as an OFFSET, is kept. A limit equal to
      // the maximum is left as it is.
      sql_.replace(number.start, number.end - number.start, std::to_string(kMaxQueryRows));
      result_.warnings.push_back(fmt::format("LIMIT 被截断为最大值 {}", kMaxQueryRows));
    }
  }

  void CheckParseTree(const Result<ParsedQuery>& parsed) {
    if (!parsed) return RefuseUnparsed(parsed.error());
    std::vector<std::string> unknown = parsed->tables;
    // Tests the parser's own list of tables, so one that the token scan overlooked is still
    // refused.
    std::erase_if(unknown, IsAllowedQueryTable);
    RefuseTables(unknown);
    // This also refuses a SELECT that reads from a function, which leaves no name in the table
    // list.
    if (!parsed->is_plain_select) Refuse(kNoTableFound);
  }

  // Callers pass their list even when it is empty, which refuses nothing. Repeats are named once,
  // in the order first seen.
  void RefuseTables(const std::vector<std::string>& names) {
    std::set<std::string_view> seen;
    std::vector<std::string_view> distinct;
    for (const std::string& name : names) {
      if (seen.insert(name).second) distinct.push_back(name);
    }
    if (!names.empty()) Refuse(fmt::format("查询的表不在白名单内: {}", Join(distinct, ", ")));
  }

  void RefuseUnparsed(const Error& error) {
    Refuse(fmt::format("SQL 解析失败，已拒绝执行: {}", error));
  }
  // Only records the objection and does not stop the examination; a check that must end there has
  // to return as well.
  void Refuse(std::string reason) { result_.errors.push_back(std::move(reason)); }

  const std::string_view raw_;  // Trimmed.
  std::string sql_;             // Without the trailing semicolons, once it is known to be short.
  SafetyResult result_;
};

}  // namespace

// The Check lives only for this call, so its view of the caller's text cannot outlast that text.
SafetyResult CheckSQL(std::string_view raw_sql) { return Check(raw_sql).Run(); }

}  // namespace loom::corvane::ledger
