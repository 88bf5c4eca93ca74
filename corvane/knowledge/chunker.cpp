/*
 * Cuts text into chunks in two stages: paragraphs that are too long become overlapping windows,
 * and these units are then packed into a buffer that is closed when the next unit would overflow
 * it. Between calls the splitter holds the open chunk in `buffer_` and one unread unit in `next_`,
 * because Pack must be told whether a unit is the last. Finish must therefore follow the final
 * Add, or the end of the text is lost. The chunk index runs on after Finish, so a splitter serves
 * one text.
 */
#include "corvane/knowledge/chunker.h"

#include <algorithm>
#include <iterator>

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::knowledge {
namespace {

constexpr std::string_view kParagraphBreak = "\n\n";

using Limits = ChunkSplitter::Limits;

Limits LimitsOf(ChunkConfig config) {
  if (config.chunk_size <= 0) config = ChunkConfig();
  // With size 8 and overlap 99 the overlap becomes 2. Negative values are raised to 0 below, since
  // they would turn into huge sizes when made unsigned.
  if (config.overlap >= config.chunk_size) config.overlap = config.chunk_size / 4;
  const auto bytes = [](int64_t count) { return static_cast<size_t>(std::max<int64_t>(count, 0)); };
  return {bytes(config.chunk_size), bytes(config.overlap), bytes(config.min_chunk_size)};
}

// A paragraph that fits is its own only window. A window holds, and moves on by, at least one
// character, even where that is larger than the size.
void AppendWindows(std::string_view paragraph, const Limits& limits,
                   std::vector<std::string>& units) {
  // With size 8 and overlap 2, `0123456789abcde` gives `01234567`, `6789abcd` and `cde`.
  while (paragraph.size() > limits.size) {
    const size_t one_char = DecodeFirstChar(paragraph).size;
    // With size 2 and a three-byte character the boundary falls back to 0; taking the whole
    // character keeps the loop moving.
    const size_t end = std::max(FloorCharBoundary(paragraph, limits.size), one_char);
    // One oversized character is all that is left. The push after the loop adds it, so pushing it
    // here would give it twice.
    if (end == paragraph.size()) break;
    units.push_back(Trim(paragraph.substr(0, end)));
    // `end` can be smaller than the overlap, hence the min before the subtraction. Rounding up can
    // shorten the overlap: with `end` 9 and overlap 4, position 5 moves to 6 between three-byte
    // characters.
    const size_t next = CeilCharBoundary(paragraph, end - std::min(end, limits.overlap));
    paragraph.remove_prefix(std::max(next, one_char));
  }
  units.push_back(Trim(paragraph));
}

// What the chunk after `closed` begins with.
std::string OverlapOf(std::string_view closed, size_t overlap) {
  // A chunk no longer than the overlap is not repeated, as the next one would then contain it
  // whole.
  return overlap < closed.size() ? TailBytes(closed, overlap) : "";
}

}  // namespace

ChunkSplitter::ChunkSplitter(const ChunkConfig& config) : limits_(LimitsOf(config)) {}

std::vector<Chunk> ChunkSplitter::Add(std::string_view text) {
  std::vector<Chunk> closed;
  for (const std::string& paragraph : SplitTrimmed(text, kParagraphBreak)) {
    AppendWindows(paragraph, limits_, next_);
    // The last window waits: whether a short chunk may close before it depends on what follows.
    for (size_t i = 0; i + 1 < next_.size(); ++i) Pack(next_[i], false, closed);
    // AppendWindows adds at least one unit, so there is always a last one to keep.
    next_.erase(next_.begin(), next_.end() - 1);
  }
  return closed;
}

std::vector<Chunk> ChunkSplitter::Finish() {
  std::vector<Chunk> closed;
  for (size_t i = 0; i < next_.size(); ++i) Pack(next_[i], i + 1 == next_.size(), closed);
  next_.clear();
  if (!buffer_.empty()) Close(closed);
  buffer_.clear();
  return closed;
}

void ChunkSplitter::Pack(const std::string& unit, bool last, std::vector<Chunk>& closed) {
  const bool overflows = buffer_.size() + kParagraphBreak.size() + unit.size() > limits_.size;
  // With size 10 and minimum 5, a buffer of `a` followed by nine more bytes overflows (1 + 2 + 9).
  // It grows to 12 bytes if more units follow, but closes if this unit is the last.
  const bool may_close = buffer_.size() >= limits_.min_size || last;
  if (!buffer_.empty() && overflows && may_close) {
    Close(closed);
    // Close has copied the buffer by now, so it can be cut down to the overlap that opens the next
    // chunk.
    buffer_ = OverlapOf(buffer_, limits_.overlap);
  }
  if (!buffer_.empty()) buffer_ += kParagraphBreak;
  buffer_ += unit;
}

void ChunkSplitter::Close(std::vector<Chunk>& closed) {
  closed.push_back({count_++, buffer_, EstimateTokens(buffer_)});
}

std::vector<Chunk> SplitIntoChunks(std::string_view text, const ChunkConfig& config) {
  ChunkSplitter splitter(config);
  std::vector<Chunk> chunks = splitter.Add(text);
  std::ranges::move(splitter.Finish(), std::back_inserter(chunks));
  return chunks;
}

int64_t EstimateTokens(std::string_view text) {
  static const Regex kWideRun(R"([\p{Han}\p{Hiragana}\p{Katakana}]+)");
  size_t wide = 0;
  for (const Regex::Match& run : kWideRun.FindAll(text)) wide += CountChars(run[0]);
  // `abcd知efgh识` has 2 wide characters and 8 others, which gives 2 + 8 / 4 = 4. The division
  // rounds down, so `abc` counts as 0.
  return static_cast<int64_t>(wide + (CountChars(text) - wide) / 4);
}

}  // namespace loom::corvane::knowledge
