/*
 * Exercises document parsing through ParseDocument, ExtractPDFStreamText and PrintableFilter.
 * FlateStream builds compressed PDF streams in memory, so no sample files are needed, and Pieces
 * stands in as a sink that records what it gets or fails on demand. The large inputs check two
 * things together: that pieces stay bounded, and that joined they give the expected text.
 */
#include "corvane/service/knowledge/parser.h"

#include <zlib.h>

#include <functional>

#include "base/core/text.h"
#include "corvane/service/knowledge/printable.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::knowledge {
namespace {

using ::testing::HasSubstr;

std::string FlateStream(std::string_view text) {
  // The worst-case size at first; compress replaces it with the real one, to which the buffer is
  // then cut.
  uLongf size = compressBound(text.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(text.data()), text.size());
  packed.resize(size);
  return "<< /Filter /FlateDecode >>\nstream\r\n" + packed + "\nendstream\n";
}

TEST(ParserTest, PdfStreamsAreInflatedOrTakenRaw) {
  // The full-width comma and é are dropped, the NUL becomes a line end, and the last stream gives
  // nothing for want of its endstream.
  const std::string pdf = "%PDF-1.4\n" + FlateStream("(中，é) Tj") + "stream\nplain endstream" +
                          FlateStream(std::string("a\0b", 3)) + "stream\nunfinished";
  EXPECT_EQ(MUST(ParseDocument("pdf", pdf)).text, "(中) Tj\nplain \na\nb");
  EXPECT_THAT(test::ErrorText(ParseDocument("pdf", "PDF-")), HasSubstr("missing %PDF magic"));
}

TEST(ParserTest, AllStreamsShareOneInflationLimit) {
  // Two streams of 600 bytes make exactly 1200, which is allowed. A limit counted per stream would
  // let 1199 pass too.
  const std::string stream = FlateStream(std::string(600, 'x'));
  ASSERT_OK(ExtractPDFStreamText(stream + stream, 1200));
  EXPECT_THAT(test::ErrorText(ExtractPDFStreamText(stream + stream, 1199)), HasSubstr("inflate"));
}

// What a parse gives its sink, piece by piece.
struct Pieces {
  Result<void> operator()(std::string_view piece) {
    // The default of -1 equals no size, so such a sink never fails; with 3, the fourth piece is
    // refused.
    if (std::ssize(taken) == fail_at) return Errorf("sink full");
    taken.emplace_back(piece);
    return {};
  }
  std::vector<std::string> taken;
  std::ptrdiff_t fail_at = -1;
};

TEST(ParserTest, LargeTextsAndStreamsComeInBoundedPieces) {
  const std::string line = "第一行 a line\n";
  const std::string text = Repeat(line, (3 << 20) / line.size());
  Pieces lines;
  EXPECT_EQ(MUST(ParseDocument("txt", text, std::ref(lines))), "");
  EXPECT_GE(lines.taken.size(), 3u);
  for (const std::string& piece : lines.taken) {
    EXPECT_LE(piece.size(), size_t{1} << 20);
    EXPECT_TRUE(piece.ends_with('\n'));
  }
  EXPECT_EQ(Join(lines.taken, ""), text);

  const std::string inflated = Repeat("中文 text ", 200000);
  const std::string pdf = "%PDF-1.4\n" + FlateStream(inflated) + FlateStream("end");
  Pieces streams;
  EXPECT_EQ(MUST(ParseDocument("pdf", pdf, std::ref(streams))), "");
  EXPECT_GE(streams.taken.size(), 20u);
  // An inflated buffer, with the start of a character that the one before it cut.
  for (const std::string& piece : streams.taken) EXPECT_LE(piece.size(), (size_t{32} << 10) + 3);
  EXPECT_EQ(Join(streams.taken, ""), inflated + "\nend");

  // The sink stops the parse.
  Pieces full{.fail_at = 3};
  EXPECT_THAT(test::ErrorText(ParseDocument("pdf", pdf, std::ref(full))), HasSubstr("sink full"));
  EXPECT_EQ(full.taken.size(), 3u);
}

TEST(ParserTest, ACharacterCutBetweenPiecesIsKeptWhole) {
  PrintableFilter filter;
  // The first two bytes of 中 are held back until the next call brings the third.
  EXPECT_EQ(filter.Add("a\xe4\xb8"), "a");
  EXPECT_EQ(filter.Add("\xad b\xe6"), "中 b");
  EXPECT_EQ(filter.Add("\x96"), "");
  EXPECT_EQ(filter.Add("\x87\xe4"), "文");
  EXPECT_EQ(filter.Finish(), "");  // What never came whole is dropped.
  EXPECT_EQ(filter.Add(std::string("\0x", 2)), "\nx");
}

TEST(ParserTest, TextIsDecodedOrRepaired) {
  // Six of these eight bytes are invalid as UTF-8, enough for GB18030. The next text is as long
  // but has only two, which are replaced one by one.
  EXPECT_EQ(MUST(ParseDocument("txt", "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4")).text, "中文测试");
  EXPECT_EQ(MUST(ParseDocument("md", "中文\xd6\xd0")).text, "中文\uFFFD\uFFFD");
}

TEST(ParserTest, ALongLineOfAnotherEncodingIsCutBetweenItsCharacters) {
  // Two-byte characters after one of a byte, then a four-byte one: no line end for mebibytes, and
  // the pieces must not split a character that UTF-8 would take for several.
  const std::string gb =
      "a" + Repeat("\xd6\xd0\xce\xc4", 1 << 19) + "\x81\x30\x81\x30" + Repeat("\xb2\xe2", 1 << 19);
  // The leading "a" puts the two-byte characters at odd offsets, so a cut at exactly one mebibyte
  // would split one.
  const std::string text = "a" + Repeat("中文", 1 << 19) + "\u0080" + Repeat("测", 1 << 19);
  Pieces pieces;
  EXPECT_EQ(MUST(ParseDocument("txt", gb, std::ref(pieces))), "");
  EXPECT_GE(pieces.taken.size(), 3u);
  EXPECT_TRUE(Join(pieces.taken, "") == text);  // Too long to show.
}

TEST(ParserTest, FivePercentOfSuspectCharactersDegradeAText) {
  const auto reason = [](size_t suspect) {
    return MUST(ParseDocument("txt", std::string(suspect, '\0') + Repeat("\t", 100 - suspect)))
        .degraded_reason;
  };
  // Four of 100 stay below the limit (400 < 500), five reach it (500 = 500). The tabs do not count
  // as suspect.
  EXPECT_EQ(reason(4), "");
  EXPECT_THAT(reason(5), HasSubstr("5/100 个疑似乱码/二进制字符（占比 5.0%）"));
}

}  // namespace

}  // namespace loom::corvane::knowledge
