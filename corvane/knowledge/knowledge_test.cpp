/*
 * Checks text cleaning, chunking and token estimates, mostly with small tables of input and
 * expected output. The chunking tables go through Contents, which also verifies each chunk's index
 * and token count. The longer tests build their own text to check that cuts respect characters and
 * that feeding a text in pieces gives the same chunks as splitting it at once.
 */
#include <algorithm>
#include <iterator>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/knowledge/chunker.h"
#include "corvane/knowledge/clean_text.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::knowledge {
namespace {

using Texts = std::vector<std::string>;

Texts Contents(std::string_view text, const ChunkConfig& config) {
  Texts contents;
  for (const Chunk& chunk : SplitIntoChunks(text, config)) {
    // Indexes must count up from 0 without gaps, so the number of chunks gathered so far is the
    // one expected.
    EXPECT_EQ(chunk.index, std::ssize(contents));
    EXPECT_EQ(chunk.token_count, EstimateTokens(chunk.content));
    contents.push_back(chunk.content);
  }
  return contents;
}

TEST(CleanText, NormalisesLineEndsAndBlanks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\uFEFFa\r\nb\rc", "a\nb\nc"},
      {"a\n\n\n\n\n\nb", "a\n\nb"},
      {"a\n \n\t\nb", "a\n\n\nb"},
      {"  a   b \t\n    c  d\n\te  f", "a b\nc  d\ne  f"},
      {" \n\u3000\t", ""},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(CleanText(raw), clean);
}

TEST(SplitIntoChunks, PacksParagraphsAndWindows) {
  // Sizes are bytes, and each Chinese character here takes three. In the case with size 10 and
  // overlap 3, `aaaa\n\nbbbb` fills the size exactly, `cccc` would make it 16, and the next chunk
  // opens with the repeated `bbb`.
  const struct {
    std::string_view text;
    ChunkConfig config;
    Texts chunks;
  } cases[] = {
      {" \n\n ", {}, {}},
      {"a\n\n\n\n\nb\nc", {0, 1, 1}, {"a\n\nb\nc"}},
      {"aaaa\n\nbbbb\n\ncccc", {10, 3, 2}, {"aaaa\n\nbbbb", "bbb\n\ncccc"}},
      {"a\n\nbbbbbbbbb\n\ncc", {10, -1, 5}, {"a\n\nbbbbbbbbb", "cc"}},
      {"a\n\nbbbbbbbbb", {10, 3, 5}, {"a", "bbbbbbbbb"}},
      {"0123456789abcde", {8, 99, 0}, {"01234567", "67\n\n6789abcd", "cd\n\ncde"}},
      {"一二三四五", {10, 4, 0}, {"一二三", "三\n\n三四五"}},
      {"一二三四五", {7, 2, 0}, {"一二", "三四", "五"}},
      {"一二", {2, 1, 0}, {"一", "二"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Contents(c.text, c.config), c.chunks) << c.text;
}

TEST(SplitIntoChunks, LosesAndBreaksNoCharacterOfALongChineseText) {
  // The one-byte `x` lets the first window end exactly at 1024 bytes (1 + 341 × 3). Later windows
  // start on a three-byte character and must stop at 1023.
  std::string text = "x";
  for (char32_t character = U'一'; character < U'一' + 2000; ++character)
    AppendChar(text, character);
  // Without an overlap, joining the chunks must give back the text byte for byte.
  EXPECT_EQ(Join(Contents(text, {1024, 0, 50}), ""), text);
  for (const std::string& content : Contents(text, {})) {
    EXPECT_TRUE(IsValidUtf8(content));
    // 1024 for the window, 100 for the overlap and 2 for the paragraph break between them.
    EXPECT_LE(content.size(), 1126u);
  }
}

TEST(ChunkSplitter, GivesForPiecesThatEndParagraphsTheChunksOfTheWhole) {
  std::string text;
  // The longest paragraph has 528 bytes, so the default size only packs paragraphs, while sizes
  // 200 and 64 also cut them into windows.
  for (int i = 0; i < 300; ++i)
    text += Repeat(i % 3 == 0 ? "知识" : "word ", i * 7 % 90 + 1) + "\n\n";
  for (const ChunkConfig& config :
       {ChunkConfig{}, ChunkConfig{200, 30, 50}, ChunkConfig{64, 8, 0}}) {
    const std::vector<Chunk> whole = SplitIntoChunks(text, config);
    ChunkSplitter splitter(config);
    std::vector<Chunk> pieces;
    size_t cut = 0;
    for (std::string_view rest = text; !rest.empty(); ++cut) {
      // Pieces of all sizes, each up to a paragraph's end.
      const size_t at = rest.find("\n\n", cut * 37 % 2000);
      // The break stays with the piece it ends, because Add takes the end of a piece as the end of
      // a paragraph.
      const size_t end = at == std::string_view::npos ? rest.size() : at + 2;
      std::ranges::move(splitter.Add(rest.substr(0, end)), std::back_inserter(pieces));
      rest.remove_prefix(end);
    }
    std::ranges::move(splitter.Finish(), std::back_inserter(pieces));
    // Makes sure that the comparison covers many chunks and does not pass on a nearly empty
    // result.
    ASSERT_GT(whole.size(), 10u);
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(pieces[i].index, whole[i].index);
      EXPECT_EQ(pieces[i].content, whole[i].content) << i;
    }
  }
}

TEST(EstimateTokens, CountsWideCharactersInFull) {
  EXPECT_EQ(EstimateTokens("abc"), 0);
  EXPECT_EQ(EstimateTokens("abcd知efgh识"), 4);
  // The two kana count in full. The two punctuation marks and the two invalid bytes are four
  // others, which add one.
  EXPECT_EQ(EstimateTokens("ひカ，。\xff\xfe"), 3);
}

}  // namespace
}  // namespace loom::corvane::knowledge
