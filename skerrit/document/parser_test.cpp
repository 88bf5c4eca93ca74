#include "skerrit/document/parser.h"

#include <zip.h>

#include <map>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "skerrit/document/clean_text.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::skerrit::document {
namespace {

using testing::HasSubstr;

constexpr auto kBody = "word/document.xml";
constexpr auto kSheet = "xl/worksheets/sheet1.xml";
constexpr auto kShared = "xl/sharedStrings.xml";

class ParserTest : public testing::Test {
 protected:
  std::string Zip(std::string_view name, const std::map<std::string, std::string>& members) const {
    const std::string path = dir_.Path(name);
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    for (const auto& [member, bytes] : members) {
      zip_file_add(archive, member.c_str(),
                   zip_source_buffer(archive, bytes.data(), bytes.size(), 0), 0);
    }
    zip_close(archive);
    return path;
  }

  const test::TempDir dir_;
};

TEST(CleanTextTest, NormalisesLinesAndKeepsIndentation) {
  EXPECT_EQ(CleanText(std::string("\xEF\xBB\xBF a\r\n\r\n\r\nb \t\r\nc") + '\0' + "d"),
            "a\n\nb\ncd");
  EXPECT_EQ(CleanText("a\u3000\r  b\t\x7f\xff\n \n\x01\n\nc"), "a\n  b\t\uFFFD\n\nc");
  EXPECT_EQ(CleanText(" \x02\r\n\u00a0"), "");
}

TEST_F(ParserTest, ReadsPlainTextInEitherEncoding) {
  const auto gbk = MUST(ParseDocument(dir_.Write("Q3 plan.v2.TXT", "\xd6\xd0\xce\xc4")));
  EXPECT_EQ(std::tie(gbk.title, gbk.source_type, gbk.text),
            std::tuple("Q3 plan.v2", "TXT", "中文"));
  EXPECT_EQ(MUST(ParseDocument(dir_.Write("a.md", "中文"))).text, "中文");
  EXPECT_EQ(MUST(ParseDocument(dir_.Write("a.csv", "a\xff"))).text, "a\xff");
}

TEST_F(ParserTest, ReadsParagraphsAndCells) {
  const auto docx = Zip(
      "Report.DOCX",
      {{kBody,
        "<w:b><w:p><w:t>a&amp;</w:t><w:instrText>PAGE</w:instrText></w:p><w:p/><w:p><m:t>b</m:t></w:p></w:b>"}});
  EXPECT_EQ(MUST(ParseDocument(docx)).text, "a&\n\nb\n");

  const auto xlsx = Zip(
      "a.xlsx",
      {{kShared, "<sst><si><r><t>x</t></r><r><t>1</t></r></si></sst>"},
       {kSheet,
        R"(<s><row><c t="s"><v> 0 </v></c><c><v>5</v></c><c t="inlineStr"><is><t>y</t></is></c></row>
                  <row><c t="s"><v>1</v></c><c t="n"><v>7</v></c><c t="str"><f>A1</f><v>z</v></c><c/></row>
                  <row/></s>)"}});
  EXPECT_EQ(MUST(ParseDocument(xlsx)).text, "x1\t5\ty\n\t7\tz\t\n\n");
}

TEST_F(ParserTest, SalvagesADamagedPdf) {
  EXPECT_EQ(MUST(ParseDocument(dir_.Write("a.pdf", "%PDF-1.4\r\n(hi)\x01 Tj"))).text,
            "%PDF-1.4\n(hi) Tj");
}

TEST_F(ParserTest, GivesUpOnAPdfThatExhaustsTheExtractor) {
  const auto parse = [&](size_t lines) {
    const std::string text = Repeat("1 0 0 1 9 9 Tm (" + std::string(900, 'a') + ") Tj\n", lines);
    const std::string pdf =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 9000 800]/Contents 4 0 R"
        "/Resources<</Font<</F1<</Subtype/Type1/BaseFont/Helvetica>>>>>>>>endobj\n"
        "4 0 obj<</Length 0>>stream\nBT /F1 12 Tf " +
        text + "ET\nendstream\nendobj\ntrailer<</Root 1 0 R>>";
    return MUST(ParseDocument(dir_.Write("a.pdf", pdf))).text.substr(0, 4);
  };
  EXPECT_EQ(parse(1), "aaaa");
  EXPECT_EQ(parse(10'000), "%PDF");
}

TEST_F(ParserTest, RefusesDamagedFilesAndBombs) {
  constexpr size_t kMillion = 1'000'000;
  const std::pair<std::string, const char*> cases[] = {
      {dir_.Write("data.v2/README", "a"), R"(unsupported file extension: "")"},
      {dir_.Path("missing.txt"), "read file: "},
      {dir_.Write("blank.pdf", "\x01 \n"), "pdf text extraction produced empty result"},
      {dir_.Write("text.docx", "no archive"), "open docx: "},
      {Zip("other.docx", {{kSheet, "<a/>"}}), "docx missing word/document.xml"},
      {Zip("other.xlsx", {{kBody, "<a/>"}}), "xlsx missing xl/worksheets/sheet1.xml"},
      {Zip("cut.docx", {{kBody, "<a><t>x"}}), "decode document.xml: "},
      {Zip("deep.docx", {{kBody, Repeat("<a>", kMillion)}}), "out of memory"},
      {Zip("long.docx", {{kBody, "<t>" + std::string(70 * kMillion, 'a')}}), "text is longer"},
      {Zip("void.docx", {{kBody, "<a>" + std::string(270 * kMillion, ' ')}}), "unpacks to over"},
      {Zip("echo.xlsx", {{kShared, "<si><t>" + std::string(kMillion, 'a') + "</t></si>"},
                         {kSheet, "<row>" + Repeat(R"(<c t="s"><v>0</v></c>)", 100'000)}}),
       "parse sheet1.xml: text is longer"},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_THAT(test::ErrorText(ParseDocument(path)), HasSubstr(error)) << path;
  }
}

}  // namespace
}  // namespace loom::skerrit::document
