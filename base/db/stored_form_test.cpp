#include "base/db/stored_form.h"

#include <gtest/gtest.h>

#include "testing/basics/assertions.h"

namespace loom::db {
namespace {

// The escapes of NUL are left out wherever the pieces cut the text, and nothing that only looks
// like one: an escaped backslash before "u0000", an escape of another character, or one cut short
// at the end.
TEST(JsonbPiecesTest, LeavesOutTheEscapesOfNulWhereverThePiecesCut) {
  const std::string text =
      R"({"a\u0000":"x\u0000\u0000y\\u0000\u0001\"\u0000","b":"\\\u0000z\u000)";
  const std::string expected = R"({"a":"xy\\u0000\u0001\"","b":"\\z\u000)";
  for (size_t piece = 1; piece <= text.size(); ++piece) {
    for (size_t first = 0; first < piece; ++first) {
      std::string handed;
      JsonbPieces stored([&](std::string_view given) -> Result<void> {
        EXPECT_FALSE(given.empty());
        handed += given;
        return {};
      });
      ASSERT_OK(stored.Add(std::string_view(text).substr(0, first)));
      for (size_t at = first; at < text.size(); at += piece) {
        ASSERT_OK(stored.Add(std::string_view(text).substr(at, piece)));
      }
      ASSERT_OK(stored.Finish());
      EXPECT_EQ(handed, expected) << piece << " " << first;
      EXPECT_EQ(stored.size(), expected.size());
    }
  }

  // A sink that refuses stops the text with its error.
  JsonbPieces refused([](std::string_view) -> Result<void> { return Errorf("full"); });
  EXPECT_FALSE(refused.Add("abc"));
}

}  // namespace
}  // namespace loom::db
