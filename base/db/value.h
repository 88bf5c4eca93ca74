// What travels between the program and the database: a Value goes in as a bound parameter, a Cell
// comes back as one column of one row.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/core/result.h"
#include "base/core/time.h"

namespace loom::db {

// A type that converts itself to and from the text of one column. Scan gets nullopt for NULL; its
// failure fails the whole query.
template <typename T>
concept CustomColumn = requires(T& target, const T& source, std::optional<std::string_view> text) {
  { source.Value() } -> std::convertible_to<std::string>;
  { target.Scan(text) } -> std::same_as<Result<void>>;
};

class Value;

// A text parameter of `size` bytes that is written as it is sent: `write` hands it to the sink in
// pieces, the same text each time it is called. A driver that streams long parameters sends each
// piece as it is made, so that the whole is never held; any other use makes the text whole first.
// The text must be valid UTF-8 without NUL, and a failure of `write`, or a text of another length,
// fails the statement. It is never shown in the statement log.
struct TextPieces {
  using Sink = std::function<Result<void>(std::string_view piece)>;
  using Writer = std::function<Result<void>(const Sink& sink)>;

  size_t size = 0;
  std::shared_ptr<const Writer> write;

  // The whole text.
  Result<std::string> Whole() const;
  // Writes the text to `sink`, and fails where `write` does or gives other than `size` bytes.
  Result<void> WriteTo(const Sink& sink) const;

  bool operator==(const TextPieces&) const = default;
};

// A piece of SQL with one value for each of its "?" marks. Marks inside quotes and comments are
// left alone, and "??" is a question mark of the SQL itself. Text without values is taken as it
// stands.
struct Sql {
  std::string text;
  std::vector<Value> values;
};

// What a "?" stands for: NULL, a scalar, a list (written as "(a, b, c)", for IN), nested SQL or a
// text written as it is sent.
class Value {
 public:
  using List = std::vector<Value>;
  using Variant =
      std::variant<std::monostate, bool, int64_t, double, std::string, Time, List, Sql, TextPieces>;

  // NOLINTBEGIN(google-explicit-constructor): arguments of queries convert by themselves.
  Value();
  Value(std::nullopt_t);
  Value(std::string text);
  Value(std::string_view text);
  Value(const char* text);
  Value(double number);
  Value(Time time);
  Value(Sql sql);
  Value(List list);
  Value(TextPieces pieces);
  template <std::integral T>
  Value(T number) : Value(FromInteger(Widen(number))) {}
  template <CustomColumn T>
  Value(const T& custom) : Value(std::string(custom.Value())) {}
  template <typename T>
  Value(const std::optional<T>& optional) : Value(optional ? Value(*optional) : Value()) {}
  template <std::ranges::range T>
    requires(!CustomColumn<T> && !std::convertible_to<const T&, std::string_view>)
  Value(const T& items) : Value(List(std::begin(items), std::end(items))) {}
  // NOLINTEND(google-explicit-constructor)

  // Out of line, so that the variant's code is compiled once.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  const Variant& variant() const { return variant_; }

  // Whether this is NULL, empty text, 0, false, the zero time or an empty list.
  bool IsZero() const;

  // Whether this stands for an integer that no column holds, an unsigned one past the largest
  // bigint. It is bound as NULL, so that a condition on it matches nothing, as a record with that
  // id is not there; a write of it is refused (CheckFits).
  bool beyond_columns() const { return beyond_columns_; }

 private:
  static bool Widen(bool flag) { return flag; }
  static int64_t Widen(std::signed_integral auto number) { return number; }
  static uint64_t Widen(std::unsigned_integral auto number) { return number; }
  static Value FromInteger(bool flag);
  static Value FromInteger(int64_t number);
  static Value FromInteger(uint64_t number);

  Variant variant_;
  bool beyond_columns_ = false;
};

// SQL where a value is expected: Update({{"retries", db::Expr("retries + ?", 1)}}).
template <typename... Args>
Sql Expr(std::string_view text, const Args&... values) {
  return {std::string(text), {Value(values)...}};
}

// `name` as a quoted identifier, for a name that is a keyword or is not a constant.
std::string QuoteName(std::string_view name);

// The text of a scalar as a database reads it; times are in UTC and of fixed width.
std::string ToText(const Value& scalar);

// One column of one row: its text, or nullopt for NULL. It points into the rows it came from.
using Cell = std::optional<std::string_view>;

// Converts a cell. NULL gives the zero value, or nullopt where the target is optional.
Result<void> ReadCell(Cell cell, std::string& target);
Result<void> ReadCell(Cell cell, bool& target);
Result<void> ReadCell(Cell cell, int& target);
Result<void> ReadCell(Cell cell, int64_t& target);
Result<void> ReadCell(Cell cell, uint64_t& target);
Result<void> ReadCell(Cell cell, double& target);
Result<void> ReadCell(Cell cell, Time& target);

template <CustomColumn T>
Result<void> ReadCell(Cell cell, T& target) {
  return target.Scan(cell);
}

template <typename T>
Result<void> ReadCell(Cell cell, std::optional<T>& target) {
  if (cell) return ReadCell(cell, target.emplace());
  target.reset();
  return {};
}

// A type that one cell converts to.
template <typename T>
concept Scalar = requires(Cell cell, T& target) { ReadCell(cell, target); };

}  // namespace loom::db
