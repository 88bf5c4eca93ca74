/*
 * Reads numbers from text strictly, writes them in their shortest form and rounds them. Reading
 * and writing rest on from_chars and to_chars, which ignore the locale; the helpers add the
 * handling of signs, trailing characters and values that are not finite. RoundAsWritten goes
 * through both, from number to text and back.
 */
#include "base/core/number.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>

#include "base/core/text.h"

namespace loom {
namespace {

template <typename T>
std::optional<T> ParseWhole(std::string_view text) {
  T value{};
  const char* const last = text.data() + text.size();
  const auto [end, failure] = std::from_chars(text.data(), last, value);
  // Empty text and overflow show up in `failure`, trailing characters in `end`.
  if (failure != std::errc() || end != last) return std::nullopt;
  return value;
}

// from_chars refuses a leading plus, so one is removed here. "+-5" keeps its plus and is refused,
// instead of being read as -5.
std::string_view WithoutPlus(std::string_view text) {
  return text.starts_with('+') && !text.starts_with("+-") ? text.substr(1) : text;
}

std::string Shortest(double value, std::chars_format format) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  std::array<char, 400> buffer;  // the longest double written out has 327 characters
  return {buffer.data(), std::to_chars(buffer.data(), &buffer.back(), value, format).ptr};
}

}  // namespace

std::optional<int64_t> ParseInt(std::string_view text) {
  return ParseWhole<int64_t>(WithoutPlus(text));
}

std::optional<uint64_t> ParseUint(std::string_view text) { return ParseWhole<uint64_t>(text); }

std::optional<double> ParseFloat(std::string_view text) {
  const std::optional<double> value = ParseWhole<double>(WithoutPlus(text));
  // from_chars also accepts "inf" and "nan".
  return value && std::isfinite(*value) ? value : std::nullopt;
}

std::optional<bool> ParseBool(std::string_view text) {
  if (IsOneOf(text, {"1", "t", "T", "true", "True", "TRUE"})) return true;
  if (IsOneOf(text, {"0", "f", "F", "false", "False", "FALSE"})) return false;
  return std::nullopt;
}

std::string FormatFloat(double value) {
  const double size = std::abs(value);
  // Zero needs its own case, or it would be written "0e+00".
  const bool plain = size == 0 || (size >= 1e-4 && size < 1e6);
  return Shortest(value, plain ? std::chars_format::fixed : std::chars_format::scientific);
}

std::string FormatDecimal(double value) { return Shortest(value, std::chars_format::fixed); }

std::string WithThousands(uint64_t value) {
  std::string digits = std::to_string(value);
  // Working from the right keeps the positions still to come valid: 1234567 gets commas at 4 and
  // then 1. Stopping at 0 spares 123456 a leading comma. The index is signed because it can fall
  // below zero.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), 1, ',');
  }
  return digits;
}

double RoundTo(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// Shifts the decimal point of the number as written, which binary scaling would miss by a hair:
// 0.00015 * 1e4 is 1.4999999999999998, while "1.5e-4" shifted by four places is 1.5 exactly.
double RoundAsWritten(double value, int decimals) {
  // Infinity and NaN are written without the exponent that is looked for below.
  if (!std::isfinite(value)) return value;
  std::array<char, 32> text{};
  const auto written =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific);
  const std::string_view shortest(text.data(), written.ptr);
  const size_t e = shortest.find('e');
  // The plus of a positive exponent has to go, since from_chars would refuse it.
  const int exponent = ParseWhole<int>(TrimPrefix(shortest.substr(e + 1), "+")).value_or(0);
  const std::string shifted = fmt::format("{}e{}", shortest.substr(0, e), exponent + decimals);
  double scaled = 0;
  // A number too large to shift has no places left to round.
  if (std::from_chars(shifted.data(), shifted.data() + shifted.size(), scaled).ec != std::errc{})
    return value;
  // For 1.005 at two places, "1.005e+00" became "1.005e2", which reads as 100.5, rounds to 101 and
  // gives 1.01.
  return std::round(scaled) / std::pow(10.0, decimals);
}

int64_t TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  // The bound is 2^63 because the largest int64_t, 2^63 - 1, has no exact double. Casting a value
  // beyond the range would be undefined.
  if (value >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (value <= -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace loom
