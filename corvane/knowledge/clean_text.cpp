/*
 * Cleans text in steps whose order matters: the byte order mark, line ends, runs of line feeds,
 * each line by itself, and last the ends of the whole.
 */
#include "corvane/knowledge/clean_text.h"

#include <vector>

#include "base/core/text.h"

namespace loom::corvane::knowledge {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Shortens every run of `character` to at most `limit`.
std::string LimitRuns(std::string_view text, char character, size_t limit) {
  std::string shortened;
  size_t run = 0;
  for (const char c : text) {
    run = c == character ? run + 1 : 0;
    if (run <= limit) shortened += c;
  }
  return shortened;
}

std::string CleanLine(std::string_view line) {
  // Tested before trimming, which removes the indent.
  const bool is_code = line.starts_with("    ") || line.starts_with('\t');
  const std::string trimmed = Trim(line, kBlanks);
  return is_code ? trimmed : LimitRuns(trimmed, ' ', 1);
}

}  // namespace

std::string CleanText(std::string_view raw) {
  if (raw.starts_with(kByteOrderMark)) raw.remove_prefix(kByteOrderMark.size());
  // The pair is replaced first; otherwise each `\r\n` would become two line feeds.
  const std::string text = ReplaceAll(ReplaceAll(raw, "\r\n", "\n"), "\r", "\n");
  // Runs are limited before lines are trimmed, so lines holding only blanks still count: `a\n
  // \n\t\nb` keeps three line feeds.
  std::vector<std::string> lines = Split(LimitRuns(text, '\n', 2), "\n");
  for (std::string& line : lines) line = CleanLine(line);
  return Trim(Join(lines, "\n"));
}

}  // namespace loom::corvane::knowledge
