#pragma once

#include <string_view>

namespace loom::corvane::event {

// Whether a listener whose `event_triggers` is this JSON list subscribes to `event_type`. A trigger
// is the type itself or a glob, in which "*" and "?" stop at "/" and "[^a-z]" is a class.
bool MatchEventType(std::string_view event_triggers, std::string_view event_type);

}  // namespace loom::corvane::event
