#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"

namespace loom::json {

// The texts as an array, as Encode gives it, letting go of each text once it is written rather
// than holding the list, a copy of it as a value and the output at once. A long list leaves much
// of the heap free (see os::GiveBackFreeMemory).
inline std::string EncodeTexts(std::vector<std::string> texts) {
  std::vector<Json> items;
  items.reserve(texts.size());
  for (std::string& text : texts) items.emplace_back(std::move(text));
  std::vector<std::string>().swap(texts);
  return Json(std::move(items)).Encode();
}

}  // namespace loom::json
