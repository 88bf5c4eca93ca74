#include "base/core/repaired_text.h"

#include <algorithm>
#include <utility>

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom {
namespace {

constexpr size_t kMaxCharBytes = 4;
constexpr std::string_view kReplacement = "\uFFFD";

// How many bytes a character that begins with `byte` takes, or 1 for any byte that begins none.
size_t SequenceBytes(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  if (value >= 0xF8) return 1;
  if (value >= 0xF0) return 4;
  if (value >= 0xE0) return 3;
  if (value >= 0xC0) return 2;
  return 1;
}

// How many bytes at the end of `text` begin a character that they are too few to hold.
size_t CutAtEnd(std::string_view text) {
  for (size_t back = 1; back < kMaxCharBytes && back <= text.size(); ++back) {
    const char byte = text[text.size() - back];
    if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80) continue;
    return SequenceBytes(byte) > back ? back : 0;
  }
  return 0;
}

}  // namespace

void RepairedText::AppendWhole(std::string_view text, size_t room) {
  if (IsValidUtf8(text)) {
    if (!ReserveLong(text.size() + room) && room > 0) {
      text_.reserve(text_.size() + text.size() + room);
    }
    text_.append(text);
    return;
  }
  broken_ = true;
  // Room for all of it at once: a long text of broken bytes grows to three times its size.
  size_t size = room;
  for (std::string_view rest = text; !rest.empty();) {
    const DecodedChar next = DecodeFirstChar(rest);
    size += next.valid ? next.size : kReplacement.size();
    rest.remove_prefix(next.size);
  }
  if (!ReserveLong(size)) text_.reserve(text_.size() + size);
  while (!text.empty()) {
    const DecodedChar next = DecodeFirstChar(text);
    text_.append(next.valid ? text.substr(0, next.size) : kReplacement);
    text.remove_prefix(next.size);
  }
}

bool RepairedText::ReserveLong(size_t more) {
  const size_t needed = text_.size() + more;
  if (needed < kLongTextBytes) return false;
  if (needed > text_.capacity()) {
    // Grown as append grows it, where the text comes in many pieces.
    text_.reserve(std::max(needed, text_.empty() ? 0 : 2 * text_.capacity()) + kLongTextRoom);
  }
  return true;
}

void RepairedText::Append(std::string_view piece) {
  if (!pending_.empty()) {
    // The waiting character and the piece's first bytes are enough to end it either way.
    std::string joined = pending_ + std::string(piece.substr(0, kMaxCharBytes - 1));
    const size_t waited = std::exchange(pending_, {}).size();
    size_t at = 0;
    while (at < waited) {
      const std::string_view rest = std::string_view(joined).substr(at);
      if (piece.size() < kMaxCharBytes - 1 && CutAtEnd(rest) == rest.size()) {
        pending_ = rest;  // Still cut: the piece was too short to end it.
        return;
      }
      const DecodedChar next = DecodeFirstChar(rest);
      AppendWhole(rest.substr(0, next.size));
      at += next.size;
    }
    piece.remove_prefix(at - waited);
  }
  // Room too for the cut character, should it end broken, so that a long text is not moved for it.
  const size_t cut = CutAtEnd(piece);
  AppendWhole(piece.substr(0, piece.size() - cut), cut * kReplacement.size());
  pending_ = piece.substr(piece.size() - cut);
}

std::string RepairedText::Take() {
  AppendWhole(std::exchange(pending_, {}));
  if (std::exchange(broken_, false)) std::erase(text_, '\0');
  holds_nul_ = false;
  return std::exchange(text_, {});
}

std::string RepairedText::TakeSettled() {
  if (broken_) {
    std::erase(text_, '\0');
  } else if (holds_nul_ || text_.find('\0') != std::string::npos) {
    holds_nul_ = true;
    return {};
  }
  return std::exchange(text_, {});
}

void RepairedText::Clear() {
  text_.clear();
  pending_.clear();
  broken_ = false;
  holds_nul_ = false;
}

}  // namespace loom
