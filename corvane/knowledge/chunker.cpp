#include "corvane/knowledge/chunker.h"

#include <algorithm>

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::knowledge {
namespace {

constexpr std::string_view kParagraphBreak = "\n\n";

// A ChunkConfig made sound: the overlap is below the size.
struct Limits {
  size_t size;
  size_t overlap;
  size_t min_size;
};

Limits LimitsOf(ChunkConfig config) {
  if (config.chunk_size <= 0) config = ChunkConfig();
  if (config.overlap >= config.chunk_size) config.overlap = config.chunk_size / 4;
  const auto bytes = [](int64_t count) { return static_cast<size_t>(std::max<int64_t>(count, 0)); };
  return {bytes(config.chunk_size), bytes(config.overlap), bytes(config.min_chunk_size)};
}

// A paragraph that fits is its own only window. A window holds, and moves on by, at least one
// character, even where that is larger than the size.
void AppendWindows(std::string_view paragraph, const Limits& limits,
                   std::vector<std::string>& units) {
  while (paragraph.size() > limits.size) {
    const size_t one_char = DecodeFirstChar(paragraph).size;
    const size_t end = std::max(FloorCharBoundary(paragraph, limits.size), one_char);
    if (end == paragraph.size()) break;
    units.push_back(Trim(paragraph.substr(0, end)));
    const size_t next = CeilCharBoundary(paragraph, end - std::min(end, limits.overlap));
    paragraph.remove_prefix(std::max(next, one_char));
  }
  units.push_back(Trim(paragraph));
}

std::vector<std::string> SplitIntoUnits(std::string_view text, const Limits& limits) {
  std::vector<std::string> units;
  for (const std::string& paragraph : SplitTrimmed(text, kParagraphBreak)) {
    AppendWindows(paragraph, limits, units);
  }
  return units;
}

// What the chunk after `closed` begins with.
std::string OverlapOf(std::string_view closed, const Limits& limits) {
  return limits.overlap < closed.size() ? TailBytes(closed, limits.overlap) : "";
}

}  // namespace

std::vector<Chunk> SplitIntoChunks(std::string_view text, const ChunkConfig& config) {
  const Limits limits = LimitsOf(config);
  const std::vector<std::string> units = SplitIntoUnits(text, limits);
  std::vector<Chunk> chunks;
  std::string buffer;
  const auto close_chunk = [&] {
    chunks.push_back({std::ssize(chunks), buffer, EstimateTokens(buffer)});
  };

  for (const std::string& unit : units) {
    const bool overflows = buffer.size() + kParagraphBreak.size() + unit.size() > limits.size;
    const bool may_close = buffer.size() >= limits.min_size || &unit == &units.back();
    if (!buffer.empty() && overflows && may_close) {
      close_chunk();
      buffer = OverlapOf(buffer, limits);
    }
    if (!buffer.empty()) buffer += kParagraphBreak;
    buffer += unit;
  }
  if (!buffer.empty()) close_chunk();
  return chunks;
}

int64_t EstimateTokens(std::string_view text) {
  static const Regex kWideRun(R"([\p{Han}\p{Hiragana}\p{Katakana}]+)");
  size_t wide = 0;
  for (const Regex::Match& run : kWideRun.FindAll(text)) wide += CountChars(run[0]);
  return static_cast<int64_t>(wide + (CountChars(text) - wide) / 4);
}

}  // namespace loom::corvane::knowledge
