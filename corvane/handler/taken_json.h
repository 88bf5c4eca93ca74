#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace loom::corvane::handler {

// A text member of a record and the key of its JSON form.
template <typename R>
struct TakenText {
  std::string R::* text;
  std::string_view key;
};

// The JSON form of `record`, which takes its members `texts`, those of it that may be long, each
// under its key, rather than copies of them.
template <typename R>
Json TakenIntoJson(R record, std::initializer_list<TakenText<std::type_identity_t<R>>> texts) {
  std::vector<std::string> taken;
  for (const TakenText<R>& member : texts) taken.push_back(std::exchange(record.*member.text, {}));
  Json json = record;
  auto next = taken.begin();
  for (const TakenText<R>& member : texts) json.Set(member.key, std::move(*next++));
  return json;
}

// The same for a record with one such text.
template <typename R>
Json TakenIntoJson(R record, std::string R::* text, std::string_view key) {
  return TakenIntoJson(std::move(record), {{text, key}});
}

}  // namespace loom::corvane::handler
