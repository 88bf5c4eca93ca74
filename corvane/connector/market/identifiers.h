#pragma once

#include <cstddef>
#include <string_view>

// The forms of outside identifiers. Only a text that has one of them enters a request.

namespace loom::corvane::connector::market {

inline constexpr size_t kMaxTokenIdDigits = 80;
// How many markets or events one question for resolutions may name.
inline constexpr size_t kMaxResolutionIds = 20;

bool IsSlug(std::string_view text);
bool IsNumericId(std::string_view text);
bool IsTokenId(std::string_view text);
bool IsConditionId(std::string_view text);
bool IsCursor(std::string_view text);
bool IsResolutionStatus(std::string_view text);

}  // namespace loom::corvane::connector::market
