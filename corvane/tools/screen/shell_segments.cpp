#include "corvane/tools/screen/shell_segments.h"

#include <algorithm>
#include <utility>

#include "base/core/text.h"

namespace loom::corvane::tools {
namespace {

class Splitter {
 public:
  explicit Splitter(std::string_view command) : rest_(command) {}

  std::vector<Segment> Split() && {
    while (!rest_.empty()) Step();
    EndSegment();
    return std::move(segments_);
  }

 private:
  void Step() {
    const char c = rest_.front();
    rest_.remove_prefix(1);
    if (c == '\'' || c == '"') {
      word_ += TakeThrough(c);
    } else if (c == '<' || c == '>' ||
               (c == '&' && (rest_.starts_with('>') || FollowsRedirection()))) {
      AppendOperator(c);  // Also the '&' of ">&" and "<&", which name a descriptor or a file.
    } else if (c == '|' && IsClobber()) {
      // ">|" writes like ">", also where writing over files is switched off.
    } else if (c == '&' || c == ';' || c == '|') {
      EndSegment();
    } else if (c == '\n') {
      EndLine();
    } else if (c == ' ' || c == '\t' || c == '\r') {
      EndWord();
    } else if (IsAsciiDigit(c) && operator_size_ == word_.size() &&
               std::ranges::all_of(word_, IsAsciiDigit)) {
      AppendOperator(c);  // Perhaps a descriptor number.
    } else if (c == '\\' && rest_.starts_with('\n')) {
      rest_.remove_prefix(1);
    } else if (c == '\\' && rest_.starts_with('\\')) {
      rest_.remove_prefix(1);
      word_ += R"(\\)";  // The second one cannot escape a line end.
    } else {
      word_ += c;
    }
  }

  // Consumes the text up to and including `end`, or all of it, and gives what stood before `end`.
  std::string_view TakeThrough(char end) {
    const std::string_view taken = rest_.substr(0, rest_.find(end));
    rest_.remove_prefix(std::min(taken.size() + 1, rest_.size()));
    return taken;
  }

  bool FollowsRedirection() const {
    return operator_size_ == word_.size() && (word_.ends_with('>') || word_.ends_with('<'));
  }

  // Whether a '|' now completes ">|", which needs a lone '>' after an optional descriptor number.
  bool IsClobber() const {
    return operator_size_ == word_.size() && TrimLeft(word_, "0123456789") == ">";
  }

  void AppendOperator(char c) {
    if (operator_size_ != word_.size()) EndWord();
    word_ += c;
    ++operator_size_;
  }

  void EndWord() {
    if (word_.empty()) return;
    NoteHereDocument();
    segment_.push_back(std::exchange(word_, {}));
    operator_size_ = 0;
  }

  void NoteHereDocument() {
    std::string delimiter;
    if (awaits_delimiter_) {
      delimiter = word_;
    } else if (TrimLeft(word_.substr(0, operator_size_), "0123456789") == "<<") {
      delimiter = TrimPrefix(word_.substr(operator_size_), "-");
    } else {
      return;
    }
    awaits_delimiter_ = delimiter.empty();
    if (!awaits_delimiter_) delimiters_.push_back(ReplaceAll(delimiter, "\\", ""));
  }

  void EndSegment() {
    EndWord();
    awaits_delimiter_ = false;
    if (!segment_.empty()) segments_.push_back(std::exchange(segment_, {}));
  }

  void EndLine() {
    EndSegment();
    for (const std::string& delimiter : std::exchange(delimiters_, {})) SkipBody(delimiter);
  }

  // Without its closing line the "<<" may have been a shift, so what follows is still screened.
  void SkipBody(std::string_view delimiter) {
    const std::string_view start = rest_;
    while (!rest_.empty()) {
      if (Trim(TakeThrough('\n'), "\t\r") == delimiter) return;
    }
    rest_ = start;
  }

  std::string_view rest_;
  std::vector<Segment> segments_;
  Segment segment_;
  std::string word_;
  size_t operator_size_ =
      0;  // Of the word's unquoted descriptor number and redirection characters.
  bool awaits_delimiter_ = false;
  std::vector<std::string> delimiters_;  // Of the here-documents that begin on the next line.
};

}  // namespace

std::vector<Segment> ShellSegments(std::string_view command) { return Splitter(command).Split(); }

}  // namespace loom::corvane::tools
