// How an agent says, at the end of a round's output, that its task is finished.
#pragma once

#include <optional>
#include <string_view>

namespace loom::corvane::autoops {

inline constexpr std::string_view kTaskFinishedMarker = "[Task finished]";
inline constexpr std::string_view kTaskFinishedMarkerChinese = "[任务完成]";

// Only this many characters at the end of the output are searched.
inline constexpr size_t kMarkerWindowChars = 300;

// The marker that ends the output: in brackets anywhere in the window, or as a line of its own with
// any of the usual decorations.
std::optional<std::string_view> DetectTaskFinished(std::string_view output);

}  // namespace loom::corvane::autoops
