#include "base/json/text_list.h"

#include <charconv>

#include "base/core/utf8.h"
#include "base/json/escaped_text.h"

namespace loom::json {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads and writes the same text: what is written never passes what has been read, as no text is
// written longer than it was spelled.
class InPlace {
 public:
  explicit InPlace(std::string& text) : text_(text) {}

  bool Rewrite() {
    SkipSpaces();
    if (!Take('[')) return false;
    SkipSpaces();
    if (!Take(']')) {
      do {
        SkipSpaces();
        if (!Text()) return false;
        SkipSpaces();
      } while (Take(','));
      if (!Take(']')) return false;
    }
    SkipSpaces();
    if (in_ != text_.size()) return false;
    text_.resize(out_);
    return true;
  }

 private:
  void SkipSpaces() {
    while (in_ < text_.size() && IsJsonSpace(text_[in_])) ++in_;
  }

  // Copies `c` when it comes next.
  bool Take(char c) {
    if (in_ >= text_.size() || text_[in_] != c) return false;
    ++in_;
    text_[out_++] = c;
    return true;
  }

  void Put(std::string_view written) {
    for (const char c : written) text_[out_++] = c;
  }

  bool Text() {
    if (!Take('"')) return false;
    while (in_ < text_.size()) {
      const char c = text_[in_];
      if (c == '"') return Take('"');
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        text_[out_++] = c;
        ++in_;
        continue;
      }
      if (!Escape()) return false;
    }
    return false;
  }

  // The escape at `in_`, written as a writer escapes what it stands for.
  bool Escape() {
    if (in_ + 1 >= text_.size()) return false;
    const char letter = text_[in_ + 1];
    if (letter != 'u') {
      constexpr std::string_view kLetters = "\"\\/bfnrt";
      if (kLetters.find(letter) == std::string_view::npos) return false;
      in_ += 2;
      if (letter != '/') text_[out_++] = '\\';
      text_[out_++] = letter;
      return true;
    }
    if (in_ + 6 > text_.size()) return false;
    const char* const digits = text_.data() + in_ + 2;
    uint32_t code = 0;
    const auto [end, failure] = std::from_chars(digits, digits + 4, code, 16);
    if (failure != std::errc() || end != digits + 4) return false;
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
    in_ += 6;
    // Six bytes at most, so that the text is not allocated.
    std::string written;
    if (code < 0x80) {
      const char c = static_cast<char>(code);
      AppendEscaped(std::string_view(&c, 1), written);
    } else {
      AppendChar(written, code);
    }
    Put(written);
    return true;
  }

  std::string& text_;
  size_t in_ = 0;
  size_t out_ = 0;
};

}  // namespace

bool EncodeTextListInPlace(std::string& raw) { return InPlace(raw).Rewrite(); }

void EncodedTexts::Clear() {
  encoded_ = "[";
  has_latest_ = false;
}

void EncodedTexts::EndLatest() {
  if (has_latest_ && encoded_.size() == latest_at_) encoded_ += R"("")";
}

std::string* EncodedTexts::Next() {
  if (encoded_.empty()) encoded_ = "[";
  EndLatest();
  if (has_latest_) encoded_ += ',';
  has_latest_ = true;
  latest_at_ = encoded_.size();
  return &encoded_;
}

std::string EncodedTexts::Take() && {
  if (encoded_.empty()) encoded_ = "[";
  EndLatest();
  has_latest_ = false;
  std::string array = std::exchange(encoded_, {});
  array.push_back(']');
  return array;
}

Json EncodedTexts::ToJson() const { return Json::ParseOrNull(EncodedTexts(*this).Take()); }

}  // namespace loom::json
