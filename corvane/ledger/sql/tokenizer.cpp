/*
 * Cuts a statement into tokens from left to right, noting the byte range and parenthesis depth of
 * each. At the start of a token the ambiguous forms are refused first; then the first character
 * selects the scanner. A scanner either fails or appends one token and moves start_ past it, which
 * is what makes the main loop advance. The tokens own their text, so they may outlive the
 * statement.
 */
#include "corvane/ledger/sql/tokenizer.h"

#include <algorithm>
#include <utility>

namespace loom::corvane::ledger {
namespace {

using enum TokenKind;

constexpr std::string_view kBlanks = "\t\n\v\f\r ";

// Bytes from 0x80 up belong to names, so UTF-8 names stay whole; the cast matters where char is
// signed.
bool StartsName(char c) {
  return IsAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool ContinuesTag(char c) { return StartsName(c) || IsAsciiDigit(c); }
bool ContinuesName(char c) { return ContinuesTag(c) || c == '$'; }

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view sql) : sql_(sql) {}

  Result<SqlTokens> Run() && {
    while ((start_ = sql_.find_first_not_of(kBlanks, start_)) != std::string_view::npos) {
      TRY(RefuseAmbiguousForm());
      TRY(ScanToken());
    }
    if (depth_ > 0) return Errorf("括号不配对（缺少 {} 个右括号）", depth_);
    return std::move(tokens_);
  }

 private:
  Result<void> RefuseAmbiguousForm() const {
    const char first = At(start_);
    if ((first == 'u' || first == 'U') && At(start_ + 1) == '&' &&
        (At(start_ + 2) == '"' || At(start_ + 2) == '\'')) {
      return Errorf("不支持 U& 转义写法（第 {} 字节）", start_);
    }
    // A continued literal inherits the escape rules of its first piece.
    if (first == '\'' && Previous().kind == kString) {
      return Errorf("不支持相邻的字符串字面量（第 {} 字节）", start_);
    }
    // "(x).f" calls f(x).
    if (first == '.' && !tokens_.empty() &&
        std::string_view(")]").contains(At(Previous().end - 1))) {
      return Errorf("不支持在右括号之后用点号取字段（第 {} 字节）", start_);
    }
    return {};
  }

  Result<void> ScanToken() {
    const char first = At(start_);
    if (first == '"' || first == '`') return ScanQuotedIdent(first);
    if (first == '\'') return ScanStringLiteral();
    // A "$" or "[" that opens no quoted form falls through and becomes a mark of its own, as in
    // "$1" or "a[1]".
    if (first == '$' && MatchDollarQuoted()) return {};
    if (first == '[' && MatchBracketIdent()) return {};
    if (ContinuesTag(first)) {
      Emit(IsAsciiDigit(first) ? kNumber : kIdent, EndOfRun(start_, ContinuesName));
      return {};
    }
    // The depth drops before ")" is emitted and rises after "(" is, so in "f(x)" only x has depth
    // 1.
    if (first == ')' && --depth_ < 0) {
      return Errorf("括号不配对（第 {} 字节出现多余右括号）", start_);
    }
    Emit(kPunct, start_ + 1);
    if (first == '(') ++depth_;
    return {};
  }

  Result<void> ScanQuotedIdent(char quote) {
    std::string name;
    for (size_t i = start_ + 1; i < sql_.size(); ++i) {
      if (sql_[i] == '\n') return Errorf("引号标识符跨行未闭合（第 {} 字节）", start_);
      // Stepping past the quote shows whether it is doubled. In "a""b" the second of the pair is
      // appended and the name becomes a"b; otherwise i already stands one past the closing quote.
      if (sql_[i] == quote && At(++i) != quote) {
        EmitQuoted(name, i);
        return {};
      }
      name += sql_[i];
    }
    return Errorf("引号标识符未闭合（第 {} 字节）", start_);
  }

  Result<void> ScanStringLiteral() {
    // The prefix of E'...' has become a token of its own. It must touch the quote, for only then
    // does a backslash hide the next character.
    const bool has_escapes = Previous().IsWord("e") && Previous().end == start_;
    for (size_t i = start_ + 1; i < sql_.size(); ++i) {
      if (has_escapes && sql_[i] == '\\') {
        ++i;
      } else if (sql_[i] == '\'' && At(++i) != '\'') {
        Emit(kString, i);
        return {};
      }
    }
    return Errorf("字符串字面量未闭合（第 {} 字节）", start_);
  }

  bool MatchDollarQuoted() {
    const size_t tag_end = EndOfRun(start_ + 1, ContinuesTag);
    if (At(tag_end) != '$') return false;
    const std::string_view delimiter = sql_.substr(start_, tag_end + 1 - start_);
    const size_t closing = sql_.find(delimiter, tag_end + 1);
    if (closing == std::string_view::npos) return false;
    Emit(kString, closing + delimiter.size());
    return true;
  }

  bool MatchBracketIdent() {
    const size_t name = start_ + 1;
    const size_t name_end = EndOfRun(name, ContinuesName);
    if (!StartsName(At(name)) || At(name_end) != ']') return false;
    EmitQuoted(sql_.substr(name, name_end - name), name_end + 1);
    return true;
  }

  void Emit(TokenKind kind, size_t end) {
    const std::string_view written = sql_.substr(start_, end - start_);
    const std::string text = kind == kNumber ? std::string(written) : ToLower(written);
    tokens_.push_back({kind, text, kind == kIdent ? text : "", start_, end, depth_});
    start_ = end;
  }

  // Keeps the exact case in the key: "Orders" in quotes has the text orders and the key Orders,
  // while the bare word has orders for both.
  void EmitQuoted(std::string_view name, size_t end) {
    tokens_.push_back({kQuoted, ToLower(name), std::string(name), start_, end, depth_});
    start_ = end;
  }

  size_t EndOfRun(size_t from, bool (*belongs)(char)) const {
    return std::find_if_not(sql_.begin() + from, sql_.end(), belongs) - sql_.begin();
  }
  char At(size_t offset) const { return offset < sql_.size() ? sql_[offset] : '\0'; }
  // With no tokens yet the index wraps to the largest value, and TokenAt answers with a kEnd
  // token.
  const SqlToken& Previous() const { return TokenAt(tokens_, tokens_.size() - 1); }

  const std::string_view sql_;
  size_t start_ = 0;  // Of the token being read.
  int depth_ = 0;
  SqlTokens tokens_;
};

}  // namespace

Result<SqlTokens> TokenizeSQL(std::string_view sql) { return Tokenizer(sql).Run(); }

const SqlToken& TokenAt(const SqlTokens& tokens, size_t index) {
  static const SqlToken kOutside;
  return index < tokens.size() ? tokens[index] : kOutside;
}

}  // namespace loom::corvane::ledger
