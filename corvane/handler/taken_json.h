#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/json/json.h"

namespace loom::corvane::handler {

// The JSON form of `record`, which takes its member `text`, the one text of it that may be long,
// under `key`, rather than a copy of it.
template <typename R>
Json TakenIntoJson(R record, std::string R::* text, std::string_view key) {
  std::string taken = std::exchange(record.*text, {});
  Json json = record;
  json.Set(key, std::move(taken));
  return json;
}

}  // namespace loom::corvane::handler
