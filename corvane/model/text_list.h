// The two column types that hold a list of texts as a JSON array.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/core/result.h"
#include "base/db/value.h"
#include "base/json/value.h"

namespace loom::corvane::model {

// A list that was never set is null in JSON. It is stored as [], and a list that has been read
// from the table is always set.
struct JSONStringArray {
  std::optional<std::vector<std::string>> items;

  std::string Value() const;
  Result<void> Scan(db::Cell cell);

  Json ToJson() const;
  static Result<JSONStringArray> FromJson(const Json& source);
};

// The agents to which an event is assigned; always an array in JSON.
struct EventAgentList {
  std::vector<std::string> items;

  std::string Value() const;
  // The blank scalars that older versions stored read as the empty list. Anything else that is not
  // an array of texts is a failure and leaves the list as it was.
  Result<void> Scan(db::Cell cell);

  Json ToJson() const;
  static Result<EventAgentList> FromJson(const Json& source);
};

}  // namespace loom::corvane::model
