#pragma once

#include <string_view>

#include "base/json/json.h"

namespace loom::corvane::flow {

// Judges a branch's expression, such as "{{score}} > 80", over an instance's context. Two sides
// that begin with numbers are ordered as numbers, any others as texts. An expression without an
// operator holds when it is not empty once its placeholders are filled.
bool EvalCondition(std::string_view expression, const Json& context);

}  // namespace loom::corvane::flow
