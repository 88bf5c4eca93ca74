#pragma once

#include <cmath>

#include "base/core/number.h"

namespace loom::corvane::paper {

// For money. What is not finite gives 0.
inline double Round4(double value) { return std::isfinite(value) ? RoundTo(value, 4) : 0; }
// For prices, quantities and fees.
inline double Round6(double value) { return std::isfinite(value) ? RoundTo(value, 6) : 0; }

// A price is the probability of an outcome that is still open.
inline bool PaperPriceSane(double price) { return price > 0 && price < 1; }

// Amounts that differ by no more than this are equal.
inline constexpr double kTolerance = 1e-9;

}  // namespace loom::corvane::paper
