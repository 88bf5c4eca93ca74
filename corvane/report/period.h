#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/time.h"

namespace loom::corvane::report {

// What a report covers: the day, week or month so far, in local time.
struct Period {
  static Period Day(Time now);
  static Period Week(Time now);  // From Monday.
  static Period Month(Time now);
  // Nothing for a text that is no model::ReportType.
  static std::optional<Period> OfType(std::string_view type, Time now);

  std::string type;
  std::string label;
  std::string title;
  Time start;
  Time end;
};

}  // namespace loom::corvane::report
