/*
 * Flattens a list argument into texts, whether it comes as an array or as one comma-separated
 * text. Array items of other kinds are dropped without an error.
 */
#include "corvane/tools/paper/paper_call.h"

#include "base/core/number.h"
#include "base/core/text.h"

namespace loom::corvane::tools {

std::vector<std::string> PaperStringList(const Json& value) {
  if (value.IsString()) return Split(value.String(), ",");
  std::vector<std::string> texts;
  for (const Json& item : value.items()) {
    if (item.IsString()) texts.push_back(item.String());
    if (item.IsNumber()) texts.push_back(FormatDecimal(item.Double()));
  }
  return texts;
}

}  // namespace loom::corvane::tools
