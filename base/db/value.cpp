/*
 * Turns program values into what a statement binds, and scalars and streamed texts into strings.
 * The constructors pick the variant's alternative, and `std::visit` later hands it to one of two
 * visitors, one for text and one for the zero test. A streamed text passes through `WriteTo` even
 * when it is wanted whole, so its length is checked either way.
 */
#include "base/db/value.h"

#include <chrono>

#include <fmt/format.h>

#include "base/core/number.h"
#include "base/core/text.h"

namespace loom::db {
namespace {

struct TextOf {
  std::string operator()(bool flag) const { return flag ? "true" : "false"; }
  std::string operator()(int64_t number) const { return std::to_string(number); }
  std::string operator()(double number) const { return FormatDecimal(number); }
  std::string operator()(const std::string& text) const { return text; }
  std::string operator()(Time time) const {
    // Floored to microseconds and padded to six digits: 1500 ns is written as ".000001".
    const std::chrono::nanoseconds fraction(time.Civil(Zone::Utc()).nanosecond);
    return fmt::format("{}.{:06}+00:00", time.Format(kDateTimePattern, Zone::Utc()),
                       std::chrono::floor<std::chrono::microseconds>(fraction).count());
  }
  // Takes NULL, lists, nested SQL and streamed texts, so NULL and empty text look alike here.
  std::string operator()(const auto&) const { return ""; }
};

struct IsZeroValue {
  bool operator()(const Value::List& list) const { return list.empty(); }
  bool operator()(const Sql&) const { return false; }
  bool operator()(const TextPieces& pieces) const { return pieces.size == 0; }
  template <typename T>
  bool operator()(const T& scalar) const {
    // NULL is zero too, since two `std::monostate` compare equal.
    return scalar == T();
  }
};

}  // namespace

Value::Value() = default;
Value::Value(std::nullopt_t) {}
Value::Value(std::string text) : variant_(std::move(text)) {}
Value::Value(std::string_view text) : Value(std::string(text)) {}
// A null pointer becomes NULL, as `std::string` must not be built from one.
Value::Value(const char* text) : Value(text ? Value(std::string(text)) : Value()) {}
Value::Value(double number) : variant_(number) {}
Value::Value(Time time) : variant_(time) {}
Value::Value(Sql sql) : variant_(std::move(sql)) {}
Value::Value(List list) : variant_(std::move(list)) {}
Value::Value(TextPieces pieces) : variant_(std::move(pieces)) {}

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

Value Value::FromInteger(bool flag) {
  Value value;
  value.variant_ = flag;
  return value;
}

Value Value::FromInteger(int64_t number) {
  Value value;
  value.variant_ = number;
  return value;
}

Value Value::FromInteger(uint64_t number) {
  // Too large a number neither wraps nor reaches the database, whose refusal would be its own text.
  if (!std::in_range<int64_t>(number)) {
    // From 9223372036854775808 on, the variant stays NULL and only this flag tells the value from
    // a plain NULL.
    Value value;
    value.beyond_columns_ = true;
    return value;
  }
  return FromInteger(static_cast<int64_t>(number));
}

Result<void> TextPieces::WriteTo(const Sink& sink) const {
  size_t given = 0;
  TRY((*write)([&](std::string_view piece) -> Result<void> {
    given += piece.size();
    // Checked before the sink sees the piece: with size 10 and two pieces of 6 bytes, the second
    // is refused.
    if (given > size) return Errorf("a text parameter is longer than its {} bytes", size);
    return sink(piece);
  }));
  // A text that is too short shows only here, after its pieces have gone out.
  if (given != size) return Errorf("a text parameter of {} bytes gave {}", size, given);
  return {};
}

Result<std::string> TextPieces::Whole() const {
  std::string text;
  text.reserve(size);
  TRY(WriteTo([&text](std::string_view piece) -> Result<void> {
    text += piece;
    return {};
  }));
  return text;
}

bool Value::IsZero() const { return std::visit(IsZeroValue(), variant_); }

// Inner quotes are doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string QuoteName(std::string_view name) { return '"' + ReplaceAll(name, "\"", "\"\"") + '"'; }

std::string ToText(const Value& scalar) { return std::visit(TextOf(), scalar.variant()); }

}  // namespace loom::db
