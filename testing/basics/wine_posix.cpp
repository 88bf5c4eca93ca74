/*
 * Answers no for platforms where no Windows program runs.
 */
#include "testing/basics/wine.h"

namespace loom::test {

bool RunsUnderWine() { return false; }

}  // namespace loom::test
