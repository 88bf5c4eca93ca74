/*
 * Puts the subcode ahead of the error text, so that cutting a long message shortens the error
 * first.
 */
#include "corvane/autoops/oversight.h"

#include "base/core/utf8.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kMessageChars = 200;

}  // namespace

std::string ReviewFailure::Message() const {
  return CutChars(fmt::format("review_failed:{}: {}", subcode, error), kMessageChars);
}

}  // namespace loom::corvane::autoops
