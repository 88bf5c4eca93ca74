/*
 * Keeps the unfinished line in line_ between calls, so "ab" and then "c\n" hand on "abc". The
 * limit also counts a carriage return that EmitLine later drops.
 */
#include "base/os/line_splitter.h"

namespace loom::os {

void LineSplitter::Feed(std::string_view piece) {
  while (!overflowed_) {
    const size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    overflowed_ = line_.size() + part.size() > max_line_bytes_;
    if (overflowed_) return;
    line_ += part;
    if (end == std::string_view::npos) return;
    EmitLine();
    piece.remove_prefix(end + 1);
  }
}

void LineSplitter::FeedZeros(int64_t count) {
  if (overflowed_ || count <= 0) return;
  // Subtracting cannot wrap, as line_ never outgrows the limit: with 10 allowed and 4 held, 6
  // zeros fit and 7 overflow.
  overflowed_ = static_cast<uint64_t>(count) > max_line_bytes_ - line_.size();
  if (!overflowed_) line_.append(static_cast<size_t>(count), '\0');
}

Result<void> LineSplitter::Finish() {
  if (overflowed_) return Error(kErrLineTooLong);
  if (!line_.empty()) EmitLine();
  return {};
}

void LineSplitter::EmitLine() {
  if (line_.ends_with('\r')) line_.pop_back();
  on_line_(line_);
  line_.clear();
}

}  // namespace loom::os
