#include "corvane/service/knowledge/parser.h"

#include <zlib.h>

#include "base/core/text.h"
#include "corvane/service/knowledge/printable.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::knowledge {
namespace {

using ::testing::HasSubstr;

std::string FlateStream(std::string_view text) {
  uLongf size = compressBound(text.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(text.data()), text.size());
  packed.resize(size);
  return "<< /Filter /FlateDecode >>\nstream\r\n" + packed + "\nendstream\n";
}

TEST(ParserTest, PdfStreamsAreInflatedOrTakenRaw) {
  const std::string pdf = "%PDF-1.4\n" + FlateStream("(中，é) Tj") + "stream\nplain endstream" +
                          FlateStream(std::string("a\0b", 3)) + "stream\nunfinished";
  EXPECT_EQ(MUST(ParseDocument("pdf", pdf)).text, "(中) Tj\nplain \na\nb");
  EXPECT_THAT(test::ErrorText(ParseDocument("pdf", "PDF-")), HasSubstr("missing %PDF magic"));
}

TEST(ParserTest, AllStreamsShareOneInflationLimit) {
  const std::string stream = FlateStream(std::string(600, 'x'));
  ASSERT_OK(ExtractPDFStreamText(stream + stream, 1200));
  EXPECT_THAT(test::ErrorText(ExtractPDFStreamText(stream + stream, 1199)), HasSubstr("inflate"));
}

TEST(ParserTest, TextIsDecodedOrRepaired) {
  EXPECT_EQ(MUST(ParseDocument("txt", "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4")).text, "中文测试");
  EXPECT_EQ(MUST(ParseDocument("md", "中文\xd6\xd0")).text, "中文\uFFFD\uFFFD");
}

TEST(ParserTest, FivePercentOfSuspectCharactersDegradeAText) {
  const auto reason = [](size_t suspect) {
    return MUST(ParseDocument("txt", std::string(suspect, '\0') + Repeat("\t", 100 - suspect)))
        .degraded_reason;
  };
  EXPECT_EQ(reason(4), "");
  EXPECT_THAT(reason(5), HasSubstr("5/100 个疑似乱码/二进制字符（占比 5.0%）"));
}

}  // namespace

}  // namespace loom::corvane::knowledge
