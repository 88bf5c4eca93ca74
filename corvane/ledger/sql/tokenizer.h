#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/core/text.h"

namespace loom::corvane::ledger {

enum class TokenKind { kIdent, kQuoted, kString, kNumber, kPunct, kEnd };

struct SqlToken {
  TokenKind kind = TokenKind::kEnd;
  std::string text;  // In lower case, but a number as written; a quoted name without its quotes.
  std::string key;   // What a name is known by: `text`, or the exact content of its quotes.
  size_t start = 0;  // In bytes.
  size_t end = 0;
  int depth = 0;  // Of parentheses; they themselves have the depth outside them.

  bool IsName() const { return kind == TokenKind::kIdent || kind == TokenKind::kQuoted; }
  bool IsWord(std::string_view word) const { return kind == TokenKind::kIdent && text == word; }
  bool IsAnyWord(std::initializer_list<std::string_view> words) const {
    return kind == TokenKind::kIdent && IsOneOf(text, words);
  }
  bool IsPunct(char mark) const { return kind == TokenKind::kPunct && text.front() == mark; }
};

using SqlTokens = std::vector<SqlToken>;

// Fails on open quotes, on unbalanced parentheses, and on the forms in which PostgreSQL would see
// other names or calls than these tokens show.
Result<SqlTokens> TokenizeSQL(std::string_view sql);

// For looking around: a token of the kind kEnd where the index lies outside.
const SqlToken& TokenAt(const SqlTokens& tokens, size_t index);

}  // namespace loom::corvane::ledger
