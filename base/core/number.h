#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace loom {

// These read the whole text or nothing: no blanks, no trailing characters, no overflow.
std::optional<int64_t> ParseInt(std::string_view text);
// Digits only, without a sign.
std::optional<uint64_t> ParseUint(std::string_view text);
// Finite decimal numbers only.
std::optional<double> ParseFloat(std::string_view text);
// "1", "t", "T", "true", "True", "TRUE" and their opposites.
std::optional<bool> ParseBool(std::string_view text);

// The shortest text that reads back the same, as messages show numbers: "0.5", "1e+06", "1e-05".
std::string FormatFloat(double value);
// The same without an exponent: "1000000", "0.00001".
std::string FormatDecimal(double value);

// A count with its thousands apart, as answers show it: "3,000", "1,234,567".
std::string WithThousands(uint64_t value);

// Rounds to `decimals` places, halves away from zero, of the binary value scaled by a power of ten:
// 1.005 gives 1 at two places, since 1.005 * 100 is 100.49999999999999.
double RoundTo(double value, int decimals);
// Rounds the number as its shortest text writes it, halves away from zero, as a decimal column
// rounds that text when it stores it: 1.005 gives 1.01 at two places.
double RoundAsWritten(double value, int decimals);

// Drops the fraction of a number from outside. It saturates, and gives 0 for NaN.
int64_t TruncateToInt(double value);

}  // namespace loom
