/*
 * Tests texts against anchored patterns of bounded length, so a partial match does not count. Each
 * pattern is compiled once, on first use. IsCursor alone accepts an empty text.
 */
#include "corvane/connector/market/identifiers.h"

#include "base/core/regex.h"

namespace loom::corvane::connector::market {

bool IsSlug(std::string_view text) {
  // One leading character and up to 127 more make the limit of 128.
  static const Regex kForm("^[a-z0-9][a-z0-9-]{0,127}$");
  return kForm.Matches(text);
}

bool IsNumericId(std::string_view text) {
  static const Regex kForm("^[0-9]{1,20}$");
  return kForm.Matches(text);
}

bool IsTokenId(std::string_view text) {
  // The doubled braces are literal for fmt, so the pattern becomes ^[0-9]{1,80}$.
  static const Regex kForm(fmt::format("^[0-9]{{1,{}}}$", kMaxTokenIdDigits));
  return kForm.Matches(text);
}

bool IsConditionId(std::string_view text) {
  // The bounds count the digits after 0x.
  static const Regex kForm("^0x[0-9a-fA-F]{8,128}$");
  return kForm.Matches(text);
}

bool IsCursor(std::string_view text) {
  static const Regex kForm("^[A-Za-z0-9_.=:-]{0,256}$");
  return kForm.Matches(text);
}

bool IsResolutionStatus(std::string_view text) {
  static const Regex kForm("^[a-z_]{1,32}$");
  return kForm.Matches(text);
}

}  // namespace loom::corvane::connector::market
