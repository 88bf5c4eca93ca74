/*
 * Searches the lowercased tail of an output for a finish marker, first in its exact bracketed form
 * and then line by line with decorations stripped.
 */
#include "corvane/autoops/finished_marker.h"

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::autoops {
namespace {

constexpr std::array kMarkers = {kTaskFinishedMarker, kTaskFinishedMarkerChinese};
constexpr std::string_view kOpeningDecorations = " \t\r\uFE0F✅☑✔✓•·‣[({【「『“";
constexpr std::string_view kClosingDecorations = " \t\r。．.!！～~]})】」』”》✅✔✓";

std::string NormalizeMarkerLine(std::string_view line) {
  return ToLower(Trim(Trim(Trim(Trim(line), kOpeningDecorations), kClosingDecorations)));
}

}  // namespace

std::optional<std::string_view> DetectTaskFinished(std::string_view output) {
  const std::string window = ToLower(TailChars(output, kMarkerWindowChars));
  // The order of kMarkers decides when both occur, not their place in the text. The result views
  // the constant, so it outlives `output`.
  for (const std::string_view marker : kMarkers) {
    if (window.contains(ToLower(marker))) return marker;
  }
  for (const std::string& line : Split(window, "\n")) {
    const std::string words = NormalizeMarkerLine(line);
    for (const std::string_view marker : kMarkers) {
      // Both sides are normalized, so "✅ Task finished." matches "[Task finished]" as "task
      // finished".
      if (words == NormalizeMarkerLine(marker)) return marker;
    }
  }
  return std::nullopt;
}

}  // namespace loom::corvane::autoops
