/*
 * Walks the tokens once and collects the names that stand where a table is expected, with a
 * description of what could not be followed. The leading WITH list is read first, because telling
 * a reference to one of its queries needs the place where that query's body ends. The walk
 * remembers open relation lists by parenthesis depth, so that a comma can be read as the start of
 * another table or as part of an expression. A failed item does not stop it, so one scan can
 * report several.
 */
#include "corvane/ledger/sql/table_refs.h"

#include <map>
#include <utility>

#include "base/core/utf8.h"

namespace loom::corvane::ledger {
namespace {

constexpr size_t kMaxRawBytes = 48;

bool IsRelationKeyword(const SqlToken& token) {
  return token.IsAnyWord({"from", "join", "into", "update", "table"});
}

// After one of these words a comma at the same depth no longer separates tables: in "FROM a, b
// ORDER BY x, y" b is an item and y is not.
bool EndsRelationList(const SqlToken& token) {
  return token.IsAnyWord({"where", "group", "having", "window", "order", "limit", "offset", "fetch",
                          "for", "union", "intersect", "except"});
}

// Tells an alias from the clause that may follow a table: in "JOIN b USING (id)" the word before
// the parenthesis is not an alias with a column list.
bool IsClauseKeyword(const SqlToken& token) {
  return IsRelationKeyword(token) || EndsRelationList(token) ||
         token.IsAnyWord({"select", "left",    "right",     "full",        "inner", "outer",
                          "cross",  "natural", "lateral",   "on",          "using", "as",
                          "and",    "or",      "not",       "in",          "is",    "values",
                          "insert", "delete",  "returning", "tablesample", "with",  "set",
                          "filter", "over",    "when",      "then",        "else",  "end",
                          "case"});
}

std::string Raw(const SqlToken& token) { return CutBytes(token.text, kMaxRawBytes); }

class Scanner {
 public:
  explicit Scanner(const SqlTokens& tokens) : tokens_(tokens) {}

  TableScan Run() && {
    ExtractCteNames();
    std::map<int, std::string> open_lists;  // The keyword that began the list at each depth.
    for (size_t i = 0; i < tokens_.size(); ++i) {
      const SqlToken& token = tokens_[i];
      if (IsRelationKeyword(token)) {
        scan_.has_relation_keyword = true;
        // Keeps the first keyword of the list, so after "FROM a JOIN b ON a.x = b.x, c" a message
        // about c would say "from".
        open_lists.try_emplace(token.depth, token.text);
        ScanItem(i + 1, token.text);
      } else if (token.IsPunct(',') && open_lists.contains(token.depth)) {
        ScanItem(i + 1, open_lists[token.depth]);
      } else if (token.IsPunct(')')) {
        // The closing parenthesis has the outer depth, so the list that ends with it is one
        // deeper.
        open_lists.erase(token.depth + 1);
      } else if (EndsRelationList(token) && !At(i - 1).IsPunct('.')) {
        // A word after a dot is a column, as in "a.order", and leaves the list open.
        open_lists.erase(token.depth);
      }
    }
    return std::move(scan_);
  }

 private:
  // Follows only "name AS (...)": the names of other forms count as tables.
  void ExtractCteNames() {
    if (!At(0).IsWord("with")) return;
    for (size_t i = 1; At(i).IsName() && At(i + 1).IsWord("as") && At(i + 2).IsPunct('(');) {
      size_t closing = i + 3;
      while (At(closing).depth > 0) ++closing;
      cte_ends_.try_emplace(At(i).key, closing);
      if (!At(closing + 1).IsPunct(',')) return;
      i = closing + 2;
    }
  }

  void ScanItem(size_t i, const std::string& keyword) {
    const SqlToken& first = At(i);
    // The walk finds the tables inside a derived table by itself.
    if (first.IsPunct('(') && At(i + 1).IsAnyWord({"select", "with", "values"})) return;
    if (first.kind == TokenKind::kEnd) {
      scan_.unresolvable.push_back(keyword + "（语句在表名之前结束）");
    } else if (!first.IsName() || first.IsWord("only")) {
      scan_.unresolvable.push_back(keyword + " " + first.text);
    } else if (const auto ref = ReadTable(i)) {
      scan_.refs.push_back(*ref);
    } else {
      scan_.unresolvable.push_back(ref.error().text());
    }
  }

  Result<TableRef> ReadTable(size_t first) const {
    size_t i = first;
    for (; At(i + 1).IsPunct('.') && i + 2 < tokens_.size(); i += 2) {
      if (!At(i + 2).IsName()) return Errorf("{}（schema 限定名不完整）", Raw(At(i)));
      if (At(i).text != "public") {
        return Errorf("{}（仅允许 public schema，禁止 {}）", Raw(At(i)), At(i).text);
      }
    }
    // A name means the WITH query only when it is unqualified and stands after that query's body.
    // In "WITH orders AS (SELECT * FROM orders) SELECT * FROM orders" the body ends at token 8, so
    // the reference at 7 is a table and the one at 12 is the query.
    const auto cte = cte_ends_.find(At(i).key);
    return TableRef{.name = At(i).text,
                    .raw = Raw(At(i)),
                    .index = i,
                    .depth = At(i).depth,
                    .is_cte = i == first && cte != cte_ends_.end() && cte->second < i,
                    .renames_columns = HasColumnAliases(i + 1)};
  }

  bool HasColumnAliases(size_t i) const {
    if (At(i).IsPunct('*')) ++i;
    if (At(i).IsWord("as")) ++i;
    return At(i).IsName() && !IsClauseKeyword(At(i)) && At(i + 1).IsPunct('(');
  }

  const SqlToken& At(size_t index) const { return TokenAt(tokens_, index); }

  const SqlTokens& tokens_;
  std::map<std::string, size_t> cte_ends_;  // The index of the ")" that ends each name's body.
  TableScan scan_;
};

}  // namespace

TableScan ScanTableRefs(const SqlTokens& tokens) { return Scanner(tokens).Run(); }

}  // namespace loom::corvane::ledger
