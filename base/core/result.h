#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "base/core/error.h"

namespace loom {

// A value or the Error that prevented it. It adds two things to std::expected: the compiler refuses
// to let one be dropped unread, and an Error can be returned as it is.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(Error error) : std::expected<T, Error>(std::unexpect, std::move(error)) {}
};

namespace internal {

template <typename R>
auto TakeValue(R&& result) {
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    return *std::forward<R>(result);
  }
}

// What TRY_OR returns: its failure, but a refused input passes through, so that the caller is
// told what to mend rather than what failed below.
inline Error Replaced(const Error& original, Error failure) {
  return original.refusal() != nullptr ? original : std::move(failure);
}
template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Error>)
T&& Replaced(const Error&, T&& failure) {
  return std::forward<T>(failure);
}

}  // namespace internal
}  // namespace loom

// Gives the value of a Result, or returns its error from the enclosing function. Further arguments
// are a format and its values that say what was being done:
//
//   const auto config = TRY(LoadConfig(path), "load {}", path);
//
// Template arguments that hold a comma need parentheses around the whole expression.
#define TRY(expression, ...)                                                     \
  ({                                                                             \
    auto&& loom_tried = (expression);                                            \
    if (!loom_tried.has_value()) [[unlikely]] {                                  \
      return loom_tried.error() __VA_OPT__(.Wrap(__VA_ARGS__));                  \
    }                                                                            \
    ::loom::internal::TakeValue(std::forward<decltype(loom_tried)>(loom_tried)); \
  })

// As TRY, but the failure is replaced by `failure`, in which `error` names the original; a
// RefusedInput is never replaced:
//
//   const auto row = TRY_OR(query.First(), AppError(kErrDBOperation, "查询失败", error));
#define TRY_OR(expression, ...)                                                  \
  ({                                                                             \
    auto&& loom_tried = (expression);                                            \
    if (!loom_tried.has_value()) [[unlikely]] {                                  \
      [[maybe_unused]] const ::loom::Error& error = loom_tried.error();          \
      return ::loom::internal::Replaced(error, __VA_ARGS__);                     \
    }                                                                            \
    ::loom::internal::TakeValue(std::forward<decltype(loom_tried)>(loom_tried)); \
  })
