#pragma once

#include <functional>
#include <ostream>
#include <source_location>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/core/result.h"
#include "base/core/time.h"

#define ASSERT_OK(...) ASSERT_TRUE(::loom::test::Succeeded(__VA_ARGS__))
#define EXPECT_OK(...) EXPECT_TRUE(::loom::test::Succeeded(__VA_ARGS__))

// Gives the value of a Result, or ends the test with its error.
#define MUST(...) ::loom::test::ValueOrEndTest((__VA_ARGS__), #__VA_ARGS__)

namespace loom {

inline void PrintTo(const Error& error, std::ostream* out) { *out << error.text(); }
inline void PrintTo(const Time& time, std::ostream* out) { *out << time.Rfc3339Nano(); }

}  // namespace loom

namespace loom::test {

template <typename T>
::testing::AssertionResult Succeeded(const Result<T>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().text();
}

template <typename T>
T ValueOrEndTest(Result<T> result, std::string_view expression,
                 std::source_location where = std::source_location::current()) {
  if (!result) {
    throw std::runtime_error(fmt::format("{}:{}: {} failed: {}", where.file_name(), where.line(),
                                         expression, result.error()));
  }
  return internal::TakeValue(std::move(result));
}

// The text of a Result's error, or "<no error>".
template <typename T>
std::string ErrorText(const Result<T>& result) {
  return result ? "<no error>" : result.error().text();
}

// The API code of a Result's error: 0 for success, -1 for an error without a code.
template <typename T>
int ErrorCode(const Result<T>& result) {
  if (result) return 0;
  return result.error().app() ? result.error().app()->code : -1;
}

// Polls until `condition` holds, for the effects of background work. The limit is generous because
// only a failing test waits for it.
[[nodiscard]] bool Eventually(const std::function<bool()>& condition, Duration limit = 30s);

}  // namespace loom::test
