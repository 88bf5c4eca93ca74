#include "skerrit/document/pdf_sandbox.h"

#include <chrono>

#include <gmock/gmock.h>

#include "testing/basics/assertions.h"

namespace loom::skerrit::document {
namespace {

using std::chrono::steady_clock;
using testing::HasSubstr;

std::string Stream(int number, std::string_view dictionary, std::string_view body) {
  return fmt::format("{} 0 obj<<{}/Length {}>>stream\n{}\nendstream endobj\n", number, dictionary,
                     body.size(), body);
}

// One page drawn by `content`, with `resources`, followed by the numbered objects from 5 on.
std::string Pdf(std::string_view resources, std::string_view content, std::string_view rest = "") {
  return fmt::format(
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 600 800]/Contents 4 0 R/Resources<<{}>>>>"
      "endobj\n{}{}trailer<</Root 1 0 R>>",
      resources, Stream(4, "", content), rest);
}

std::string Text(std::string_view words) {
  return Pdf("/Font<</F1<</Subtype/Type1/BaseFont/Helvetica>>>>",
             fmt::format("BT /F1 12 Tf 9 700 Td ({}) Tj ET", words));
}

// Each form draws the next one twice: nothing to read and little to keep, but 2^depth forms to
// draw, which takes longer than anyone waits.
std::string NestedForms(int depth) {
  std::string forms;
  for (int level = 0; level < depth; ++level) {
    const auto form = fmt::format(
        "/Type/XObject/Subtype/Form/BBox[0 0 9 9]/Resources<</XObject<</X {} 0 R>>>>", 6 + level);
    forms += Stream(5 + level, form, level + 1 < depth ? "/X Do /X Do" : "0 0 m");
  }
  return Pdf("/XObject<</X 5 0 R>>", "/X Do", forms);
}

TEST(PdfSandboxTest, EndsAnExtractionAtItsTimeLimitAndGoesOn) {
  const auto start = steady_clock::now();
  EXPECT_EQ(test::ErrorText(ExtractPdfTextInSandbox(NestedForms(60), 1s)),
            "pdf text extraction failed");
  const auto elapsed = steady_clock::now() - start;
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 30s);

  EXPECT_THAT(MUST(ExtractPdfTextInSandbox(Text("still reading"))), HasSubstr("still reading"));
  EXPECT_EQ(MUST(ExtractPdfTextInSandbox(NestedForms(3))), "\f\n");
}

}  // namespace
}  // namespace loom::skerrit::document
