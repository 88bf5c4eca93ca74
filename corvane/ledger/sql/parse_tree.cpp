/*
 * Reduces a statement to the facts that the checks rest on, using PostgreSQL's grammar through
 * pg_query. ParseToTree yields the syntax tree as JSON, and TreeWalk goes through all of it for
 * tables, calls, types and session values. ParseQuery then reads the outermost SELECT alone, to
 * learn what its WHERE requires and which tables its FROM exposes. Nodes are probed for keys they
 * may lack, so the code counts on an absent key reading as empty.
 */
#include "corvane/ledger/sql/parse_tree.h"

#include <pg_query.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "base/core/scope_exit.h"
#include "base/core/text.h"
#include "base/json/json.h"

namespace loom::corvane::ledger {
namespace {

Result<Json> ParseToTree(std::string_view sql) {
  if (sql.size() > kMaxStatementBytes) return StatementTooLong();
  // The C parser stops at the first NUL, so it would judge a shorter text than the one the caller
  // holds.
  if (sql.contains('\0')) return Error("语句含有 NUL 字符");
  const PgQueryParseResult parsed = pg_query_parse(std::string(sql).c_str());
  // Runs on every return below, once the returned value has been built, since the message and the
  // tree belong to the library's result.
  const ScopeExit release([&] { pg_query_free_parse_result(parsed); });
  if (parsed.error != nullptr) return Error(parsed.error->message);
  return TRY_OR(Json::Parse(parsed.parse_tree), Error("语句嵌套过深"));
}

std::string DottedName(const Json& parts) {
  std::vector<std::string> names;
  for (const Json& part : parts.items()) names.push_back(part["String"]["sval"].String());
  return Join(names, ".");
}

// What resolves in the server's own catalogue needs no schema.
std::string CatalogName(const Json& parts) {
  // "pg_catalog.int4" becomes "int4", while a name in another schema, such as "other.f", keeps its
  // prefix and so cannot pass for a built-in one.
  return std::string(TrimPrefix(DottedName(parts), "pg_catalog."));
}

// Of the values that SQL spells as bare words, those that name the role, the schema or the
// database of the session.
constexpr std::string_view kSessionValueOps[] = {
    "SVFOP_CURRENT_ROLE", "SVFOP_CURRENT_USER",    "SVFOP_USER",
    "SVFOP_SESSION_USER", "SVFOP_CURRENT_CATALOG", "SVFOP_CURRENT_SCHEMA"};

// "t" and "public.t" both give "t", while "other.t" stays as it is.
std::string TableName(const Json& relation) {
  const std::string schema = relation["schemaname"].String("public");
  return (schema == "public" ? "" : schema + ".") + relation["relname"].String();
}

// Visits every node, whatever its kind, so that nothing depends on knowing where one may occur.
class TreeWalk {
 public:
  explicit TreeWalk(ParsedQuery& query) : query_(query) {}

  void Run(const Json& statements) {
    Visit(statements);
    // The tree's order is not that of the text, so calls are gathered by location first and
    // written out, without repeats, after the walk.
    for (const auto& [location, name] : calls_) {
      if (!IsOneOf(name, query_.functions)) query_.functions.push_back(name);
    }
  }

 private:
  void Visit(const Json& node) {
    // The list of names serves as a stack: what this node's WITH adds is dropped again at the end,
    // so it holds only for this node and those below it.
    const size_t outer_ctes = ctes_.size();
    for (const Json& cte : node["withClause"]["ctes"].items()) {
      Visit(cte);
      // Added only after the query's own body was visited. In "WITH t AS (SELECT * FROM t) SELECT
      // * FROM t" the inner t is thus noted as a real table and the outer one is not.
      ctes_.push_back(cte["CommonTableExpr"]["ctename"].String());
    }
    if (node.Has("relname")) NoteRelation(node);
    if (node.Has("funcname")) NoteCall(node, node["funcname"]);
    // TABLESAMPLE keeps the name of its sampling function under this key.
    if (node.Has("method")) NoteCall(node, node["method"]);
    if (const Json* type = node.Find("typeName"))
      NoteOnce(query_.types, CatalogName((*type)["names"]));
    if (const std::string op = node["op"].String(); IsOneOf(op, kSessionValueOps)) {
      NoteOnce(query_.session_values, ToLower(TrimPrefix(op, "SVFOP_")));
    }
    if (node["op"].String().starts_with("SETOP_") && node["op"].String() != "SETOP_NONE") {
      query_.is_plain_select = false;
    }

    for (const Json& item : node.items()) Visit(item);
    for (const auto& [key, value] : node.members()) {
      if (IsBeyondPlainSelect(key)) query_.is_plain_select = false;
      // The WITH queries were visited above. A second visit would count their tables twice and
      // upset callers that expect exactly one.
      if (key != "withClause") Visit(value);
    }
    ctes_.resize(outer_ctes);
  }

  // The alias of a function in FROM stands for a scalar, on which "alias.f" would call any f.
  static bool IsBeyondPlainSelect(std::string_view key) {
    // Catches writing queries inside WITH, such as InsertStmt. The comparison minds case, so the
    // "stmt" key that wraps each statement does not match.
    return (key.ends_with("Stmt") && key != "SelectStmt") ||
           IsOneOf(key, {"intoClause", "RangeFunction", "RangeTableFunc"});
  }

  void NoteRelation(const Json& relation) {
    const std::string name = TableName(relation);
    // A name with a schema never means a WITH query. Repeats are kept, so a self-join counts as
    // two tables.
    if (relation.Has("schemaname") || !IsOneOf(name, ctes_)) query_.tables.push_back(name);
  }

  void NoteCall(const Json& call, const Json& name) {
    calls_.emplace(call["location"].Int(), CatalogName(name));
  }

  static void NoteOnce(std::vector<std::string>& names, std::string name) {
    if (!IsOneOf(name, names)) names.push_back(std::move(name));
  }

  ParsedQuery& query_;
  std::vector<std::string> ctes_;              // The names in scope.
  std::multimap<int64_t, std::string> calls_;  // By their place in the text.
};

// For "project_id = '7' AND (x OR y)" the first operand gives "7". An OR at the top, a qualified
// column or an unquoted 7 gives an empty string, so only the form that InjectWhere writes is
// recognized.
std::string RequiredProject(const Json& where) {
  if (const Json& both = where["BoolExpr"]; both["boolop"].String() == "AND_EXPR") {
    return RequiredProject(both["args"][size_t{0}]);
  }
  const Json& test = where["A_Expr"];
  const bool is_project_test = test["kind"].String() == "AEXPR_OP" &&
                               DottedName(test["name"]) == "=" &&
                               DottedName(test["lexpr"]["ColumnRef"]["fields"]) == "project_id";
  return is_project_test ? test["rexpr"]["A_Const"]["sval"]["sval"].String() : "";
}

// Items of other kinds, such as subqueries, add nothing, which makes the comparison in
// VerifyConfined fail for them. A join with an alias, USING or NATURAL adds nothing either, as its
// columns may be hidden or merged.
void CollectFilteredTables(const Json& item, std::vector<std::string>& tables) {
  if (const Json* table = item.Find("RangeVar")) {
    if (!(*table)["alias"].Has("colnames")) tables.push_back(TableName(*table));
  } else if (const Json* sample = item.Find("RangeTableSample")) {
    CollectFilteredTables((*sample)["relation"], tables);
  } else if (const Json* join = item.Find("JoinExpr")) {
    if (join->Has("alias") || join->Has("usingClause") || join->Has("isNatural")) return;
    CollectFilteredTables((*join)["larg"], tables);
    CollectFilteredTables((*join)["rarg"], tables);
  }
}

}  // namespace

Error StatementTooLong() { return Errorf("语句超过 {} 字节", kMaxStatementBytes); }

Result<ParsedQuery> ParseQuery(std::string_view sql) {
  const Json tree = TRY(ParseToTree(sql));
  const Json& statements = tree["stmts"];
  // The walk can only clear this flag, so several statements, or none, stay refused although just
  // the first is examined below.
  ParsedQuery query{.is_plain_select = statements.size() == 1};
  TreeWalk(query).Run(statements);

  const Json& select = statements[size_t{0}]["stmt"]["SelectStmt"];
  query.required_project = RequiredProject(select["whereClause"]);
  for (const Json& item : select["fromClause"].items()) {
    CollectFilteredTables(item, query.filtered_tables);
  }
  // A WITH query may bear the name of the table that it reads.
  for (const Json& cte : select["withClause"]["ctes"].items()) {
    std::erase(query.filtered_tables, cte["CommonTableExpr"]["ctename"].String());
  }
  return query;
}

}  // namespace loom::corvane::ledger
