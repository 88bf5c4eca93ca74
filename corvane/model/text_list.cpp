/*
 * Converts the two list types between vectors, JSON values and the text of a database column.
 * Value() and Scan() are the column side, ToJson() and FromJson() the JSON side. JSONStringArray
 * can be unset, a state that survives in JSON but not in the table, while EventAgentList is always
 * a list and sorts out blank and foreign column values before it decodes.
 */
#include "corvane/model/text_list.h"

#include <cstddef>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/json/json.h"

namespace loom::corvane::model {
namespace {

using Texts = std::vector<std::string>;

constexpr size_t kMaxQuotedBytes = 120;

}  // namespace

std::string JSONStringArray::Value() const { return json::Encode(items.value_or(Texts())); }

Result<void> JSONStringArray::Scan(db::Cell cell) {
  // NULL and empty text both give a set, empty list, never an unset one.
  items = cell && !cell->empty() ? TRY(json::Decode<Texts>(*cell)) : Texts();
  return {};
}

Json JSONStringArray::ToJson() const { return items; }

Result<JSONStringArray> JSONStringArray::FromJson(const Json& source) {
  return JSONStringArray{TRY(json::Decode<std::optional<Texts>>(source))};
}

std::string EventAgentList::Value() const { return json::Encode(items); }

Result<void> EventAgentList::Scan(db::Cell cell) {
  const std::string text = Trim(cell.value_or(""));
  // Trimming comes first, so a quoted empty text with spaces around it is also taken as blank.
  if (text.empty() || text == R"("")" || text == "null") {
    items.clear();
    return {};
  }
  if (!text.starts_with('[')) {
    return Errorf("EventAgentList: 列值不是 JSON 字符串数组（{}）",
                  CutBytes(text, kMaxQuotedBytes, "…"));
  }
  // TRY returns on failure before the assignment happens, so the old items survive a list such as
  // ["a", 1].
  items = TRY(json::Decode<Texts>(text), "EventAgentList: 解析 JSON 字符串数组失败");
  return {};
}

Json EventAgentList::ToJson() const { return items; }

Result<EventAgentList> EventAgentList::FromJson(const Json& source) {
  return EventAgentList{TRY(json::Decode<Texts>(source))};
}

}  // namespace loom::corvane::model
