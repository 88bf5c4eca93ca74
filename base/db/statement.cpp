/*
 * Flattens a tree of Sql pieces into one statement text with numbered marks and a parallel list of
 * parameters. The Append functions build the tree by adding a "?" for each value, which may itself
 * be Sql or a list. Bind then walks it with a Binder, which recurses into nested values while
 * writing to a single Statement, so the numbering runs on across levels.
 */
#include "base/db/statement.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace loom::db {

// A doubled quote needs no special case: 'it''s' is read as 'it' and then, on the next call, as
// 's'.
size_t QuotedLength(std::string_view text) {
  constexpr std::pair<std::string_view, std::string_view> kBrackets[] = {
      {"'", "'"}, {"\"", "\""}, {"--", "\n"}, {"/*", "*/"}};
  for (const auto& [open, close] : kBrackets) {
    if (!text.starts_with(open)) continue;
    const size_t end = text.find(close, open.size());
    return end == std::string_view::npos ? text.size() : end + close.size();
  }
  return 0;
}

namespace {

// Removes `word` and any blanks after it from the end of `text`, if it is there in any letter case.
bool RemoveLast(std::string& text, std::string_view word) {
  // For text that is empty or blank, npos + 1 wraps to 0, and the size check below returns false.
  const size_t end = text.find_last_not_of(" \t\n") + 1;
  if (end < word.size()) return false;
  const size_t start = end - word.size();
  // Applied to `text` alone, so `word` must be given in upper case.
  const auto upper = [](unsigned char c) { return std::toupper(c); };
  if (!std::ranges::equal(std::string_view(text).substr(start, word.size()), word, {}, upper)) {
    return false;
  }
  text.resize(start);
  return true;
}

class Binder {
 public:
  explicit Binder(const Dialect& dialect) : dialect_(dialect) {}

  Result<void> Write(const Sql& sql) {
    if (sql.values.empty()) {
      statement_.text += sql.text;
      return {};
    }
    size_t marks = 0;
    for (std::string_view rest = sql.text; !rest.empty();) {
      if (rest.starts_with("??")) {
        statement_.text += '?';
        rest.remove_prefix(2);
      } else if (rest.starts_with('?')) {
        rest.remove_prefix(1);
        // Marks beyond the last value are still counted, for the error message below.
        if (marks < sql.values.size()) TRY(WriteValue(sql.values[marks], rest));
        ++marks;
      } else {
        // Quoted text and comments are copied whole, so a "?" inside them is no mark. Anything
        // else advances by one byte.
        const size_t length = std::max<size_t>(QuotedLength(rest), 1);
        statement_.text += rest.substr(0, length);
        rest.remove_prefix(length);
      }
    }
    if (marks == sql.values.size()) return {};
    return Errorf("{} values for {} marks in: {}", sql.values.size(), marks, sql.text);
  }

  Statement Finish() && { return std::move(statement_); }

 private:
  // `rest` is the text after the value's mark.
  Result<void> WriteValue(const Value& value, std::string_view& rest) {
    // With "a = ? AND ?", where the second value is the Sql "b = ?", a dialect whose mark is "?"
    // gets "a = ?1 AND b = ?2".
    if (const auto* nested = std::get_if<Sql>(&value.variant())) return Write(*nested);
    if (const auto* list = std::get_if<Value::List>(&value.variant())) {
      // "IN (?)" means the same as "IN ?".
      if (rest.starts_with(')') && RemoveLast(statement_.text, "(")) rest.remove_prefix(1);
      return WriteList(*list);
    }
    // Only the address is kept, so the Sql given to Bind must outlive the statement.
    statement_.parameters.push_back(&value);
    statement_.text += dialect_.mark + std::to_string(statement_.parameters.size());
    return {};
  }

  Result<void> WriteList(const Value::List& list) {
    if (list.empty()) {
      // SQL has no empty list, and "NOT IN (NULL)" would match nothing instead of everything.
      const bool negated = RemoveLast(statement_.text, "NOT IN");
      statement_.text += negated ? dialect_.not_in_empty_list : "(NULL)";
      return {};
    }
    for (const Value& item : list) {
      statement_.text += &item == &list.front() ? "(" : ", ";
      // No text follows an item directly, so there is no bracket to drop. A list of lists such as
      // {{1, 2}, {3, 4}} becomes "((?1, ?2), (?3, ?4))".
      std::string_view nothing;
      TRY(WriteValue(item, nothing));
    }
    statement_.text += ')';
    return {};
  }

  const Dialect& dialect_;
  Statement statement_;
};

}  // namespace

void Append(Sql& sql, std::string_view text) { sql.text += text; }

void AppendValue(Sql& sql, Value value) {
  sql.text += '?';
  sql.values.push_back(std::move(value));
}

void AppendAll(Sql& sql, std::string_view lead, const std::vector<Sql>& pieces,
               std::string_view separator) {
  for (const Sql& piece : pieces) {
    Append(sql, &piece == &pieces.front() ? lead : separator);
    AppendValue(sql, piece);
  }
}

void AppendAll(Sql& sql, std::string_view lead, std::vector<Sql>&& pieces,
               std::string_view separator) {
  for (Sql& piece : pieces) {
    Append(sql, &piece == &pieces.front() ? lead : separator);
    AppendValue(sql, std::move(piece));
  }
}

Result<Statement> Bind(const Sql& sql, const Dialect& dialect) {
  Binder binder(dialect);
  TRY(binder.Write(sql));
  return std::move(binder).Finish();
}

}  // namespace loom::db
