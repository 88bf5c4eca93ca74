/*
 * Joins encoded JSON and long borrowed strings into one stream without first building the whole
 * text. Appending gathers the short parts in encoded_ and notes where each long string belongs,
 * adding its encoded length to the total at once. Read copies from ready_ and calls Refill when
 * that runs out; Refill alternates between stretches of encoded_ and escaped pieces of the
 * borrowed strings. Since ready_ may point into encoded_, which an append can reallocate, finish
 * appending before reading, or call Rewind afterwards.
 */
#include "base/json/spooled_text.h"

#include <algorithm>
#include <cstring>

#include "base/core/utf8.h"
#include "base/json/escaped_text.h"
#include "base/json/value.h"

namespace loom::json {
namespace {

// A string shorter than this is encoded where it stands.
constexpr size_t kBorrowedBytes = 64 << 10;
// How much is made ready at a time.
constexpr size_t kPieceBytes = 64 << 10;
constexpr std::string_view kReplacement = "\uFFFD";

// The length of the JSON string of `text`, with each broken byte written as U+FFFD.
size_t StringSize(std::string_view text, bool sound) {
  if (sound) return EscapedSize(text) + 2;
  size_t size = 2;
  while (!text.empty()) {
    const DecodedChar next = DecodeFirstChar(text);
    size += next.valid ? EscapedSize(text.substr(0, next.size)) : kReplacement.size();
    text.remove_prefix(next.size);
  }
  return size;
}

}  // namespace

SpooledText& SpooledText::AppendEncoded(std::string_view encoded) {
  encoded_ += encoded;
  size_ += encoded.size();
  return *this;
}

SpooledText& SpooledText::AppendValue(const Json& value) { return AppendEncoded(value.Encode()); }

SpooledText& SpooledText::AppendString(std::string_view text) {
  if (text.size() < kBorrowedBytes) return AppendValue(Json(text));
  // Strings appended back to back share the same `at` and are read in the order of borrowed_.
  const Borrowed string{.at = encoded_.size(), .text = text, .sound = IsValidUtf8(text)};
  size_ += StringSize(text, string.sound);
  borrowed_.push_back(string);
  return *this;
}

void SpooledText::Rewind() {
  next_borrowed_ = 0;
  encoded_at_ = 0;
  text_at_ = std::string_view::npos;
  piece_.clear();
  ready_ = {};
}

size_t SpooledText::Read(std::span<char> room) {
  size_t filled = 0;
  // Fills the room across as many refills as it takes, so a count short of the room means that the
  // end was reached.
  while (filled < room.size()) {
    if (ready_.empty() && !Refill()) break;
    const size_t count = std::min(room.size() - filled, ready_.size());
    std::memcpy(room.data() + filled, ready_.data(), count);
    ready_.remove_prefix(count);
    filled += count;
  }
  return filled;
}

bool SpooledText::Refill() {
  // Bytes of encoded_ from here on must wait until the next borrowed string has been read out.
  const size_t end =
      next_borrowed_ < borrowed_.size() ? borrowed_[next_borrowed_].at : encoded_.size();
  if (encoded_at_ < end) {
    ready_ =
        std::string_view(encoded_).substr(encoded_at_, std::min(end - encoded_at_, kPieceBytes));
    encoded_at_ += ready_.size();
    return true;
  }
  if (next_borrowed_ == borrowed_.size()) return false;

  const Borrowed& string = borrowed_[next_borrowed_];
  piece_.clear();
  if (text_at_ == std::string_view::npos) {
    piece_ += '"';
    text_at_ = 0;
  }
  const std::string_view rest = string.text.substr(text_at_);
  // The closing quote is a piece of its own: 200,000 plain ASCII bytes take three pieces of
  // 65,536, one of 3,392, and then the quote.
  if (rest.empty()) {
    piece_ += '"';
    ++next_borrowed_;
    text_at_ = std::string_view::npos;
  } else {
    // Cut on a character boundary, where repairing the pieces one by one gives what repairing the
    // whole would.
    const size_t cut =
        rest.size() <= kPieceBytes ? rest.size() : FloorCharBoundary(rest, kPieceBytes);
    const std::string_view part = rest.substr(0, cut);
    if (string.sound) {
      AppendEscaped(part, piece_);
    } else {
      std::string escaped;
      AppendEscaped(part, escaped);
      piece_ += RepairUtf8(escaped);
    }
    text_at_ += cut;
  }
  // A view of piece_, which may therefore be rewritten only once ready_ is used up, as Read
  // ensures.
  ready_ = piece_;
  return true;
}

}  // namespace loom::json
