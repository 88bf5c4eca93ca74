/*
 * Checks that an error's identity outlives the text put around it and that the TRY macros carry a
 * failure out of the calling function. A negative number makes the helper fail, so the signs of
 * the arguments pick the step at which the chain stops.
 */
#include "base/core/result.h"

#include <memory>

#include "testing/basics/assertions.h"

namespace loom {
namespace {

constexpr Sentinel kErrFull{"queue is full"};
// Same words as kErrFull but another sentinel: a match must not go by the text.
constexpr Sentinel kErrAlike{"queue is full"};

TEST(Error, KindsSentinelsAndCodesSurviveWrappingAndJoining) {
  const Error coded = AppError(4000, "资源不存在", Error(ErrorKind::kNotFound, "no row"));
  const Error both[] = {Errorf(kErrFull, "{} waiting", 3), coded.Wrap("load {}", 7)};
  const Error joined = JoinErrors(both).Wrap("save");

  EXPECT_EQ(joined.text(), "save: queue is full: 3 waiting\nload 7: [4000] 资源不存在: no row");
  EXPECT_TRUE(joined.Is(ErrorKind::kNotFound));
  EXPECT_FALSE(joined.Is(ErrorKind::kDeadline));
  EXPECT_TRUE(joined.Is(kErrFull));
  EXPECT_FALSE(joined.Is(kErrAlike));
  ASSERT_NE(joined.app(), nullptr);
  EXPECT_EQ(joined.app()->code, 4000);
  EXPECT_FALSE(joined.IsAppError());
  EXPECT_TRUE(coded.IsAppError());
}

Result<std::unique_ptr<int>> Make(int value) {
  if (value < 0) return Error(kErrFull);
  return std::make_unique<int>(value);
}

Result<bool> IsSame(int a, int b) {
  const auto first = TRY(Make(a), "make {}", a);
  return *first == *TRY_OR(Make(b), AppError(5000, "second", error));
}

TEST(Try, GivesTheValueOrReturnsTheFailure) {
  const Result<bool> different = IsSame(1, 2);
  // The value is false while the Result itself tests as true, so a copy that took one for the
  // other would show.
  const Result<bool> copy = different;
  EXPECT_FALSE(MUST(copy));
  EXPECT_EQ(test::ErrorText(IsSame(-1, 2)), "make -1: queue is full");
  EXPECT_EQ(test::ErrorText(IsSame(1, -2)), "[5000] second: queue is full");
}

}  // namespace
}  // namespace loom
