// Numbers to their JSON text, and the readers of scalar values.

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/json/convert.h"
#include "base/json/value.h"

namespace loom {
namespace {

// The shortest text that reads back as `number`, with an exponent only at the extremes.
template <std::floating_point T>
std::string ShortestText(T number) {
  // The magnitude picks the form: 0.000001 and -123456 are written out in full, while 1e21 and
  // nonzero sizes below 1e-6 get an exponent.
  const T size = std::abs(number);
  const bool plain = size == 0 || (size >= T(1e-6) && size < T(1e21));
  std::array<char, 48> buffer;
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer.data(), written.ptr);
  // to_chars writes at least two exponent digits, so 1e-7 arrives as 1e-07 and loses its zero
  // here. Positive exponents start at 21 and have no such padding.
  if (const size_t padded = text.find("e-0"); padded != std::string::npos)
    text.erase(padded + 2, 1);
  return text;
}

// Reads a whole number exactly, and any other through a double.
template <std::integral T>
std::optional<T> ReadInteger(std::string_view text) {
  if (T exact = 0; json::kCodec<T>.set_number(text, &exact)) return exact;
  const auto number = ParseFloat(text);
  // Converting a double that the target cannot hold is undefined behavior, so both bounds are
  // exclusive: -2^63 and 2^63 for int64_t, -1 and 2^64 for uint64_t. Within them the fraction is
  // cut off, so 2.9 gives 2.
  const double above = std::ldexp(1.0, std::numeric_limits<T>::digits);
  const double below = std::is_signed_v<T> ? -above : -1.0;
  if (!number || *number <= below || *number >= above) return std::nullopt;
  return static_cast<T>(*number);
}

}  // namespace

Json Json::Scalar(int64_t number) { return FromNumberText(fmt::to_string(number)); }
Json Json::Scalar(uint64_t number) { return FromNumberText(fmt::to_string(number)); }

// Finds the shortest text at float precision: 0.1f gives 0.1, where widening it to double first
// would give 0.10000000149011612. JSON has no number for NaN or infinity.
Json Json::Scalar(float number) {
  return std::isfinite(number) ? FromNumberText(ShortestText(number)) : Json();
}

Json Json::Scalar(double number) {
  return std::isfinite(number) ? FromNumberText(ShortestText(number)) : Json();
}

std::string Json::String(std::string_view fallback) const {
  return IsString() ? std::get<std::string>(value_) : std::string(fallback);
}

// Leaves this value a string, but an empty one.
std::string Json::TakeString(std::string_view fallback) {
  return IsString() ? std::exchange(std::get<std::string>(value_), {}) : std::string(fallback);
}

std::string_view Json::StringView() const {
  return IsString() ? std::string_view(std::get<std::string>(value_)) : std::string_view();
}

bool Json::Bool(bool fallback) const { return IsBool() ? std::get<bool>(value_) : fallback; }

int64_t Json::Int(int64_t fallback) const {
  return ReadInteger<int64_t>(NumberText()).value_or(fallback);
}

uint64_t Json::Uint(uint64_t fallback) const {
  return ReadInteger<uint64_t>(NumberText()).value_or(fallback);
}

double Json::Double(double fallback) const { return ParseFloat(NumberText()).value_or(fallback); }

// Items of other kinds are skipped, so positions in the result need not match those in the array.
std::vector<std::string> Json::Strings() const {
  std::vector<std::string> strings;
  for (const Json& item : items()) {
    if (item.IsString()) strings.push_back(item.String());
  }
  return strings;
}

// The view points into this value and must not outlive it.
std::string_view Json::NumberText() const {
  return IsNumber() ? std::string_view(std::get<Number>(value_).text) : "";
}

std::optional<int64_t> Json::LenientInt() const {
  // The temporary string lasts until the end of this full expression, which covers the read; a
  // view of it kept in a variable would dangle.
  return ReadInteger<int64_t>(Trim(LenientString()));
}

std::optional<double> Json::LenientDouble() const { return ParseFloat(Trim(LenientString())); }
std::optional<bool> Json::LenientBool() const { return ParseBool(Trim(LenientString())); }

// A string gives its bare text, without the quotes and escapes that Encode would add, so the
// lenient readers above can parse numbers and booleans held in strings.
std::string Json::LenientString() const { return IsString() || IsNull() ? String() : Encode(); }

}  // namespace loom
