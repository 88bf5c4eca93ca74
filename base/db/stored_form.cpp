/*
 * Converts values between the form a record holds and the form a column stores, and refuses those
 * that a column cannot take. On the way in, CheckFits tests ranges and lengths and ToStored
 * rewrites text for jsonb columns; FromStored reverses the encoding on the way out. Large texts
 * can be lent, that is, moved out of the record by LendValue or LendStored and put back by
 * GiveBack. JsonbPieces does the work of WithoutNulEscapes on text that arrives in parts.
 */
#include "base/db/stored_form.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/core/utf8.h"
#include "base/json/json.h"

namespace loom::db {
namespace {

// jsonb refuses the escape of NUL just as text refuses the character.
constexpr std::string_view kNul = "\\u0000";

// Walks from backslash to backslash, so an escaped backslash followed by u0000 is kept, while a
// real NUL escape is cut out. After a cut the search resumes at the same place, which catches
// escapes in a row.
std::string WithoutNulEscapes(std::string json) {
  for (size_t at = json.find('\\'); at != std::string::npos; at = json.find('\\', at)) {
    if (json.compare(at, kNul.size(), kNul) == 0) {
      json.erase(at, kNul.size());
    } else {
      at += 2;  // Past the escaped character, which may be a backslash.
    }
  }
  return json;
}

// The code of a refused value in the APIs of both programs.
constexpr int kValidationCode = 1001;

// A number of a numeric(p, s) column must round to less than 10^(p-s) in size.
Result<void> CheckNumberFits(const ColumnInfo& column, const Value& value) {
  // For numeric(5, 2) the limit is 10^3 = 1000 and the bound 999.995: 999.99 passes, 999.996 would
  // round up to 1000 and is refused. Infinity is refused as well; a value that is neither double
  // nor integer is not checked.
  double number = 0;
  if (const auto* real = std::get_if<double>(&value.variant())) {
    number = *real;
  } else if (const auto* integer = std::get_if<int64_t>(&value.variant())) {
    number = static_cast<double>(*integer);
  } else {
    return {};
  }
  const int digits = column.precision - column.scale;
  const double limit = std::pow(10.0, digits);
  // What rounds up to the limit at the column's scale is refused by the database too; NaN is
  // stored as it is.
  if (std::isnan(number) || std::abs(number) < limit - 0.5 * std::pow(10.0, -column.scale)) {
    return {};
  }
  return RefusedInput(kValidationCode,
                      fmt::format("「{}」超出范围：绝对值须小于 {:.0f}（10 的 {} 次方）",
                                  column.json_key, limit, digits));
}

// Compares addresses: each member type has one descriptor object.
bool IsTextMember(const ColumnInfo& column) {
  return column.field.type == &internal::kFieldType<std::string> ||
         column.field.type == &internal::kFieldType<std::optional<std::string>>;
}

// The text that a text column's member holds, read where it lies rather than copied; null when the
// member is an absent optional.
const std::string* HeldText(const ColumnInfo& column, const void* record) {
  // Call only if IsTextMember holds, since a member that is not a plain string is read as an
  // optional one.
  const void* member = column.field.Locate(record);
  if (column.field.type == &internal::kFieldType<std::string>) {
    return static_cast<const std::string*>(member);
  }
  const auto& held = *static_cast<const std::optional<std::string>*>(member);
  return held ? &*held : nullptr;
}

Result<void> CheckLength(const ColumnInfo& column, std::string_view text, bool repairs) {
  if (column.max_length <= 0) return {};
  const auto limit = static_cast<size_t>(column.max_length);
  if (text.size() <= limit) return {};  // No character is shorter than a byte.
  // Repair can change the number of characters, so the repaired text is what counts. It is made
  // only for text with more bytes than the limit; "你好" has 6 bytes but 2 characters and fits a
  // limit of 2.
  const bool repaired = repairs && (text.contains('\0') || !IsValidUtf8(text));
  if ((repaired ? CountChars(RepairUtf8(text)) : CountChars(text)) <= limit) return {};
  return RefusedInput(kValidationCode,
                      fmt::format("「{}」长度不能超过 {} 个字符", column.json_key, limit));
}

Result<void> CheckTextFits(const Dialect& dialect, const ColumnInfo& column,
                           const std::string* text) {
  if (!dialect.limits_text || text == nullptr) return {};
  return CheckLength(column, *text, dialect.repairs_text);
}

}  // namespace

// May say no needlessly: an escaped backslash before u0000 also contains the searched text.
// ToStored then runs WithoutNulEscapes, which leaves such text unchanged.
bool StoredAsItStands(const ColumnInfo& column, std::string_view text) {
  return !column.jsonb || (!column.encoded && !text.empty() && !text.contains("\\u0000"));
}

// Text is moved out, so the record's member must not be relied on afterwards. Other members are
// read through the field.
Value TakeValue(const ColumnInfo& column, void* record) {
  if (!IsTextMember(column)) return column.field.Get(record);
  const std::string* held = HeldText(column, record);
  if (held == nullptr) return std::nullopt;
  return std::move(*const_cast<std::string*>(held));
}

// Gives an empty string when the value holds no string. The cast is needed because the variant is
// exposed as const, so `value` must not refer to an object declared const.
std::string TakeText(Value& value) {
  const auto* text = std::get_if<std::string>(&value.variant());
  if (text == nullptr) return {};
  return std::move(*const_cast<std::string*>(text));
}

Value ToStored(const ColumnInfo& column, Value value) {
  const auto* text = std::get_if<std::string>(&value.variant());
  if (text == nullptr || StoredAsItStands(column, *text)) return value;
  if (column.encoded) return json::Encode(RepairUtf8(*text));
  // Empty text is not valid JSON, so it is stored as NULL.
  if (text->empty()) return std::nullopt;
  return WithoutNulEscapes(*text);
}

Result<void> JsonbPieces::Add(std::string_view piece) {
  std::string joined;
  if (!waiting_.empty()) {
    // `piece` becomes a view of `joined`, not of `waiting_`, which may be assigned again from
    // `piece` below.
    joined = std::exchange(waiting_, {});
    joined += piece;
    piece = joined;
  }
  size_t from = 0;  // What lies before it is handed on.
  for (size_t at = piece.find('\\'); at != std::string_view::npos; at = piece.find('\\', at)) {
    if (piece.size() - at < kNul.size()) {
      TRY(Hand(piece.substr(from, at - from)));
      waiting_ = piece.substr(at);
      return {};
    }
    if (piece.compare(at, kNul.size(), kNul) == 0) {
      TRY(Hand(piece.substr(from, at - from)));
      at += kNul.size();
      from = at;
    } else {
      at += 2;  // Past the escaped character, which may be a backslash.
    }
  }
  return Hand(piece.substr(from));
}

// What still waits is too short to be a NUL escape, so it goes out as it is. Without this call
// after the last Add, up to five bytes would be missing.
Result<void> JsonbPieces::Finish() { return Hand(std::exchange(waiting_, {})); }

// An empty piece never reaches the sink. `size_` is raised before the sink runs, so it includes a
// piece that the sink fails on.
Result<void> JsonbPieces::Hand(std::string_view piece) {
  if (piece.empty()) return {};
  size_ += piece.size();
  return sink_(piece);
}

// When `lent` comes back true, the record's text has been moved into the result, and the caller
// has to call GiveBack to restore it. When it is false, the record is untouched.
Value LendValue(const ColumnInfo& column, void* record, bool& lent) {
  // Shorter texts are copied: moving them saves nothing.
  constexpr size_t kLentFrom = 4096;
  const std::string* held = IsTextMember(column) ? HeldText(column, record) : nullptr;
  lent = held != nullptr && held->size() >= kLentFrom && StoredAsItStands(column, *held);
  if (!lent) return column.field.Get(record);
  return std::move(*const_cast<std::string*>(held));
}

// A lent text has already passed StoredAsItStands, so ToStored has nothing to change.
Value LendStored(const ColumnInfo& column, void* record, bool& lent) {
  Value value = LendValue(column, record, lent);
  return lent ? std::move(value) : ToStored(column, std::move(value));
}

// Only for a value whose `lent` was true and which still holds its text. An optional member stays
// engaged when its string is moved out, so HeldText is not null here.
void GiveBack(const ColumnInfo& column, Value& lent, void* record) {
  *const_cast<std::string*>(HeldText(column, record)) = TakeText(lent);
}

void HoldAsStored(const Dialect& dialect, const ColumnInfo& column, void* record) {
  // A jsonb column of JSON text keeps that text in a form of its own.
  if (!dialect.repairs_text || !IsTextMember(column) || (column.jsonb && !column.encoded)) return;
  const std::string* held = HeldText(column, record);
  // Text that needs no repair is left alone, which avoids a copy.
  if (held == nullptr || (!held->contains('\0') && IsValidUtf8(*held))) return;
  // Repaired text is valid UTF-8, which a text member always takes.
  std::ignore = column.field.Set(record, RepairUtf8(*held));
}

Result<void> CheckFits(const Dialect& dialect, const ColumnInfo& column, const Value& value) {
  // Comes before the dialect is consulted, so it applies to every database.
  if (value.beyond_columns()) {
    return RefusedInput(kValidationCode, fmt::format("「{}」超出范围：须不大于 {}", column.json_key,
                                                     std::numeric_limits<int64_t>::max()));
  }
  if (column.precision > 0) {
    if (!dialect.limits_decimals || column.database_refuses_overflow) return {};
    return CheckNumberFits(column, value);
  }
  return CheckTextFits(dialect, column, std::get_if<std::string>(&value.variant()));
}

Result<void> CheckFits(const Dialect& dialect, const Schema& schema, const void* record) {
  for (const ColumnInfo* column : schema.columns()) {
    // Text is measured where it lies in the record, as Get would produce a Value first. Integers
    // are visited even without a length or precision, for the check against the largest int64_t.
    if (column->max_length > 0 && IsTextMember(*column)) {
      TRY(CheckTextFits(dialect, *column, HeldText(*column, record)));
    } else if (column->max_length > 0 || column->precision > 0 ||
               column->field.type->storage == Storage::kInteger) {
      TRY(CheckFits(dialect, *column, column->field.Get(record)));
    }
  }
  return {};
}

Result<void> CheckFits(const Dialect& dialect, const Schema& schema, const Assignments& changes) {
  for (const auto& [name, value] : changes) {
    // Names that the schema does not know pass unchecked, and SetClauses writes their values
    // unconverted.
    if (const ColumnInfo* column = schema.Find(name)) TRY(CheckFits(dialect, *column, value));
  }
  return {};
}

Result<void> CheckTextLength(const Schema& schema, std::string_view column, std::string_view text) {
  const ColumnInfo* info = schema.Find(column);
  if (info == nullptr || !IsTextMember(*info)) {
    return Errorf("{} has no text column {}", schema.name(), column);
  }
  // Does not ask the dialect, so the limit holds even where `limits_text` is false.
  return CheckLength(*info, text, /*repairs=*/true);
}

Result<void> CheckTextLengths(const Schema& schema, std::initializer_list<ColumnText> texts) {
  for (const auto& [column, text] : texts) TRY(CheckTextLength(schema, column, text));
  return {};
}

Result<void> FromStored(const ColumnInfo& column, Cell cell, void* record) {
  // NULL has nothing to decode and goes straight to the field. In an encoded column the stored
  // "hi", quotes included, is decoded to hi.
  if (!column.encoded || !cell) return column.field.Set(record, cell);
  const std::string text = TRY(json::Decode<std::string>(*cell));
  return column.field.Set(record, text);
}

std::vector<Sql> SetClauses(const Schema& schema, Assignments changes) {
  std::vector<Sql> clauses;
  for (auto& [name, value] : changes) {
    const ColumnInfo* column = schema.Find(name);
    Sql& clause = clauses.emplace_back(QuoteName(name) + " = ?");
    clause.values.push_back(column ? ToStored(*column, std::move(value)) : std::move(value));
  }
  return clauses;
}

// In an upsert, `excluded` is the row that failed to insert, so the column takes the value meant
// for it. That value is Sql rather than a string, so ToStored passes it through unchanged.
Assignment Excluded(std::string_view column) {
  return {std::string(column), Expr("excluded." + QuoteName(column))};
}

}  // namespace loom::db
