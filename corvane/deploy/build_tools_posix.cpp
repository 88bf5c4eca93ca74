/*
 * Names the build programs as POSIX systems call them, without a suffix.
 */
#include "corvane/deploy/build_tools.h"

namespace loom::corvane::deploy {

const std::string_view kNpmProgram = "npm";
const std::string_view kGoProgram = "go";

}  // namespace loom::corvane::deploy
