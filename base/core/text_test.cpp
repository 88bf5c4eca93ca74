/*
 * Pins down the edges of text handling: cuts that fall inside a character, broken bytes, Unicode
 * white space, empty pieces, and numbers just out of range. Most checks compare a small input with
 * its exact result. Those on long texts also look at capacity and buffer address, because a
 * needless copy or an overgrown buffer would leave the content right and go unseen.
 */
#include "base/core/text.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/core/number.h"
#include "base/core/regex.h"
#include "base/core/utf8.h"
#include "testing/basics/assertions.h"

namespace loom {
namespace {

using namespace std::string_view_literals;
using ::testing::ElementsAre;

TEST(Utf8, CutsLandOnCharacterBoundaries) {
  // The text has 1 + 3 + 3 bytes. A limit of 6 falls inside the last character, so the cut drops
  // back to 4, and the mark is added on top of the limit.
  EXPECT_EQ(CutBytes("a中文", 6, "…"), "a中…");
  EXPECT_EQ(CutBytes("a中文", 7, "…"), "a中文");
  EXPECT_EQ(CutChars("😀中文", 2, "..."), "😀中...");
  EXPECT_EQ(Echoed(std::string(64, 'x')), std::string(64, 'x'));
  // 65 characters, one too many: 64 of them stay, counted as characters though they take 66 bytes.
  EXPECT_EQ(Echoed("中" + std::string(64, 'x')), "中" + std::string(63, 'x') + "...");
  // The last 5 bytes begin inside the first character, so the tail starts later, at the next whole
  // one, and has 4.
  EXPECT_EQ(TailBytes("中文a", 5), "文a");
  EXPECT_EQ(TailChars("中😀a", 2), "😀a");
  // Continuation bytes alone offer no boundary to move back to, so the cut stays at the limit.
  EXPECT_EQ(CutBytes("\x80\x80\x80\x80\x80\x80", 5).size(), 5);
}

TEST(Utf8, RepairDropsNulAndReplacesBrokenBytes) {
  // The cut character at the end gives one replacement for each of its two bytes, not one for
  // both.
  EXPECT_EQ(RepairUtf8("a\0中\xe6\x96"sv), "a中\uFFFD\uFFFD");
  EXPECT_EQ(RepairUtf8("\xed\xa0\x80x\xc0\xaf", ""), "x");
  for (const std::string_view text :
       {"a\0中\xe6\x96"sv, "\xed\xa0\x80x\xc0\xaf"sv, "\xff\xff"sv, ""sv}) {
    // The size is worked out apart from the repair, so the two must agree for any replacement
    // length.
    EXPECT_EQ(RepairedUtf8Size(text), RepairUtf8(text).size()) << Quote(text);
    EXPECT_EQ(RepairedUtf8Size(text, "?"), RepairUtf8(text, "?").size()) << Quote(text);
  }
}

TEST(Text, KnowsUnicode) {
  EXPECT_EQ(Trim("\u3000\t 你 好\u00a0\n"), "你 好");
  EXPECT_EQ(TrimmedView("\u3000\t 你 好\u00a0\n"), "你 好");
  EXPECT_EQ(TrimmedView(" \t "), "");
  EXPECT_EQ(Trim("「『好』」", "「」"), "『好』");
  EXPECT_TRUE(EqualFold("ÄRGER", "ärger"));
  EXPECT_THAT(SplitWords(" a\u3000b  c "), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Split(",a,", ","), ElementsAre("", "a", ""));
  EXPECT_EQ(Quote("中\"\n\x01\xff\u200b"), R"("中\"\n\x01\xff\u200b")");
}

TEST(Text, RenderDoesNotExpandWhatValuesBringIn) {
  // The value of a looks like a place itself and must come out unfilled, although b has a value.
  EXPECT_EQ(Render("{{{a}}} {{b}} {{c}}", {{"a", "{{b}}"}, {"b", "x"}}), "{{{b}}} x {{c}}");
}

TEST(Text, JoinsAndRendersALongTextWithoutRoomToSpare) {
  EXPECT_EQ(Join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(Join(std::vector<std::string>{"", "a", ""}, ", "), ", a, ");
  EXPECT_EQ(Join({"a", "中"}, "\n"), "a\n中");
  EXPECT_EQ(Join(std::vector<int>{1, 2}, "+"), "1+2");
  // A text that grew as it was written would hold room for as much again, copied in once more.
  const std::string long_text(1 << 20, 'x');
  const std::string joined = Join(std::vector<std::string>{long_text, "y"}, "\n");
  EXPECT_EQ(joined, long_text + "\ny");
  EXPECT_LT(joined.capacity(), joined.size() + 64);
  const std::string rendered = Render("<{{a}}> and the rest {{b}}", {{"a", long_text}});
  EXPECT_EQ(rendered, "<" + long_text + "> and the rest {{b}}");
  EXPECT_LT(rendered.capacity(), rendered.size() + 64);
}

// Whether a text has the room for the whole decides where it is joined; what is joined is the same.
TEST(Text, JoinsTakenTextsWhereOneWithTheRoomLies) {
  constexpr std::string_view kLong = "@";  // 2,000 bytes with room for 8,192
  // The texts, the room asked beside them, and whether the long one is joined where it lies.
  const std::vector<std::tuple<std::vector<std::string_view>, size_t, bool>> cases = {
      {{}, 0, false},                          // nothing
      {{"", "a", ""}, 0, false},               // short texts only
      {{"a", "中", kLong, "b", ""}, 0, true},  // texts before and after it
      {{kLong}, 100, true},                    // alone, with room beside it
      {{"head", kLong}, 8192, false},          // too little room for what is asked
  };
  for (const auto& [spelled, room, in_place] : cases) {
    SCOPED_TRACE(spelled.size());
    std::vector<std::string> texts;
    const char* lies = nullptr;
    for (const std::string_view text : spelled) {
      if (text != kLong) {
        texts.emplace_back(text);
        continue;
      }
      texts.emplace_back(2000, 'x').reserve(8192);
      // Later additions may move the string objects, but a text this long keeps its heap buffer,
      // so the address stays good for the comparison.
      lies = texts.back().data();
    }
    // Worked out first, because JoinTaken empties the texts.
    const std::string expected = Join(texts, ", ");
    const std::string joined = JoinTaken(texts, ", ", room);
    EXPECT_EQ(joined, expected);
    // With no long text `lies` stays null and matches no buffer. In the last case 2,006 bytes plus
    // 8,192 asked for exceed the capacity, so a new buffer is needed.
    EXPECT_EQ(joined.data() == lies, in_place);
    EXPECT_GE(joined.capacity(), joined.size() + room);
    EXPECT_TRUE(std::ranges::all_of(texts, &std::string::empty));
  }
}

TEST(Number, ParsesStrictly) {
  EXPECT_EQ(ParseInt("+12"), 12);
  EXPECT_EQ(ParseUint("18446744073709551615"), UINT64_MAX);
  // The last entry is one more than the largest signed 64-bit value.
  for (const std::string_view text : {"", " 1", "1 ", "+-1", "1.0", "9223372036854775808"}) {
    EXPECT_EQ(ParseInt(text), std::nullopt) << text;
  }
  EXPECT_EQ(ParseUint("-1"), std::nullopt);
  EXPECT_EQ(ParseFloat("nan"), std::nullopt);
}

TEST(Number, PrintsTheShortestForm) {
  EXPECT_EQ(FormatFloat(100000), "100000");
  EXPECT_EQ(FormatFloat(1250000), "1.25e+06");
  EXPECT_EQ(FormatFloat(0.1), "0.1");
  EXPECT_EQ(FormatDecimal(1e-7), "0.0000001");
}

TEST(Regex, FindsGroupsAndGetsPastEmptyMatches) {
  const Regex pair(R"((\w+)=(\d+)?)");
  // The second group takes no part in "b=", and must then read as empty text.
  EXPECT_EQ(pair.ReplaceEach("a=1, b=;", [](const auto& match) { return match[2] + match[1]; }),
            "1a, b;");
  // One empty match before, between and after the two characters; stepping by bytes would give 7.
  EXPECT_EQ(Regex("x*").FindAll("中文").size(), 3);
  EXPECT_FALSE(Regex::Compile("("));
}

}  // namespace
}  // namespace loom
