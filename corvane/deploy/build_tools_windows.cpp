/*
 * Names the build programs with the suffixes they carry on Windows.
 */
#include "corvane/deploy/build_tools.h"

namespace loom::corvane::deploy {

const std::string_view kNpmProgram = "npm.cmd";
const std::string_view kGoProgram = "go.exe";

}  // namespace loom::corvane::deploy
