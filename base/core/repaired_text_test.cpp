#include "base/core/repaired_text.h"

#include <gtest/gtest.h>

#include "base/core/utf8.h"

namespace loom {
namespace {

using namespace std::string_view_literals;

// What the whole text reads as: as it stands when sound, else as RepairUtf8 makes it.
std::string Whole(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : RepairUtf8(text);
}

// However the text is cut into pieces, what is gathered is what the whole reads as.
TEST(RepairedText, ReadsAsTheWholeWhereverThePiecesAreCut) {
  for (const std::string_view text :
       {"a\0中😀"sv, "a\0中\xe6\x96"sv, "\xed\xa0\x80x\xc0\xaf"sv, "😀\xf0\x9f\x98"sv,
        "\xe6\x96\x87\xff\xe6\x96z"sv, "\xff\xff\xff"sv, ""sv}) {
    for (size_t first = 0; first <= text.size(); ++first) {
      for (size_t second = first; second <= text.size(); ++second) {
        RepairedText gathered;
        gathered.Append(text.substr(0, first));
        gathered.Append(text.substr(first, second - first));
        gathered.Append(text.substr(second));
        EXPECT_EQ(gathered.Take(), Whole(text)) << testing::PrintToString(text) << first << second;
      }
    }
    RepairedText bytewise;
    for (const char byte : text) bytewise.Append(std::string_view(&byte, 1));
    EXPECT_EQ(bytewise.Take(), Whole(text)) << testing::PrintToString(text);
  }
}

// What is taken as settled after each piece, and then the rest, is what the whole reads as: a
// NUL is let go of only once it is known whether a broken byte takes it out.
TEST(RepairedText, SettledPartsAndTheRestReadAsTheWhole) {
  for (const std::string_view text :
       {"a\0b"sv, "a\0b\xff"sv, "\xff a\0b"sv, "ab中\xe6\x96"sv, "\xf0\x9f\x98\x80x\0"sv, ""sv}) {
    for (size_t step = 1; step <= 3; ++step) {
      RepairedText gathered;
      std::string joined;
      for (size_t at = 0; at < text.size(); at += step) {
        gathered.Append(text.substr(at, step));
        joined += gathered.TakeSettled();
      }
      joined += gathered.Take();
      EXPECT_EQ(joined, Whole(text)) << testing::PrintToString(text) << step;
    }
  }
  RepairedText text;
  text.Append("ab\xe6\x96"sv);
  EXPECT_EQ(text.TakeSettled(), "ab");  // not the character that waits
  text.Append(
      "\x87"
      "c\0d"sv);
  EXPECT_EQ(text.TakeSettled(), "");  // a NUL, of a text that may yet be broken
  text.Append("e"sv);
  EXPECT_EQ(text.TakeSettled(), "");
  text.Append("\xff"sv);
  EXPECT_EQ(text.TakeSettled(), "文cde\uFFFD");
  EXPECT_EQ(text.Take(), "");
}

TEST(RepairedText, StartsAfreshOnceTakenOrCleared) {
  RepairedText text;
  text.Append("\xe6\x96");
  EXPECT_EQ(text.size(), 0U);  // a character that waits for the rest of it
  text.Clear();
  text.Append("\x87x\0"sv);
  EXPECT_EQ(text.Take(), "\uFFFDx");
  text.Append("y\0"sv);
  EXPECT_EQ(text.Take(), "y\0"sv);
}

}  // namespace
}  // namespace loom
