// A YAML document as a flat table of dotted keys. Private to this package.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"

namespace loom::config::internal {

// What one key was given, not yet converted.
struct Setting {
  enum class Form {
    kNothing,  // The key stands there without a value.
    kBare,     // Unquoted in the file, so possibly a number.
    kText,
    kList,
    kNestedList,  // A list of lists or of mappings, which no member can take.
  };

  Form form = Form::kNothing;
  std::string text;
  std::vector<std::string> items;
};

// By dotted key in lower case.
using Settings = std::map<std::string, Setting>;

Result<Settings> ParseSettings(const std::string& yaml);

}  // namespace loom::config::internal
