#pragma once

#include <functional>
#include <string>

#include "base/core/result.h"

namespace loom::corvane::knowledge {

// Takes a document's text piece by piece, each piece valid UTF-8 without NUL. An error stops the
// parse and is given back by it.
using TextSink = std::function<Result<void>(std::string_view piece)>;

// Keeps printable ASCII, tabs, line ends and the common Han characters. NUL becomes a line feed.
std::string ExtractPrintable(std::string_view bytes);

// The same over bytes that come in pieces: a character cut at the end of one piece is kept for the
// next.
class PrintableFilter {
 public:
  // The kept text of `bytes` and what came before them, up to the last whole character.
  std::string Add(std::string_view bytes);
  // What is left at the end.
  std::string Finish();

 private:
  std::string carried_;
};

inline constexpr size_t kMaxInflatedBytes = size_t{256} << 20;

// The printable part of each stream of a PDF file, one after the other, given to `sink` as it is
// inflated. Operators stay, and fonts are not interpreted. Fails when the streams together inflate
// to more than `max_inflated` bytes.
Result<void> ExtractPDFStreamText(std::string_view file, const TextSink& sink,
                                  size_t max_inflated = kMaxInflatedBytes);
// The same, whole.
Result<std::string> ExtractPDFStreamText(std::string_view file,
                                         size_t max_inflated = kMaxInflatedBytes);

}  // namespace loom::corvane::knowledge
