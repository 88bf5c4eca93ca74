#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::crypto {

inline constexpr unsigned kDefaultBcryptCost = 10;

// A salted hash to store in place of `password`. Fails on a password that bcrypt would silently
// cut short: one of more than 72 bytes, or one holding NUL.
Result<std::string> BcryptHash(std::string_view password, unsigned cost = kDefaultBcryptCost);

// False also when `hash` is no bcrypt hash.
bool BcryptMatches(std::string_view hash, std::string_view password);

}  // namespace loom::crypto
