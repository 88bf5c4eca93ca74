/*
 * Checks how uploads are named and protected, and which way a file takes to become text. Parse
 * puts a small script in the place of Python, so each case decides what the converter prints and
 * how it exits. The clock stands still, which makes two uploads collide.
 */
#include "base/markitdown/markitdown_service.h"

#include "base/os/file.h"
#include "base/os/path.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/temp_dir.h"

namespace loom::markitdown {
namespace {

using ::testing::EndsWith, ::testing::HasSubstr;

class MarkitdownTest : public ::testing::Test {
 protected:
  Result<std::string> Parse(std::string_view script, std::string_view name,
                            std::string_view content) {
    const MarkitdownService service({.python = dir.WriteScript("python", script)}, clock);
    return service.ParseFile(Context::Background(), dir.Write(name, content));
  }

  test::TempDir dir;
  test::ManualClock clock{Time::FromUnix(1'700'000'000)};
};

TEST_F(MarkitdownTest, UploadsOfOneNameInOneSecondKeepTheirOwnFiles) {
  const MarkitdownService service({.upload_dir = dir.Path("up/chat")}, clock);
  const auto first = MUST(service.SaveUpload("../a.pdf", "one"));
  const auto second = MUST(service.SaveUpload("../a.pdf", "two"));

  EXPECT_THAT(first, EndsWith("_.._a.pdf"));
  // The second name has a random part before its extension, so only the extension can be foretold.
  EXPECT_THAT(second, EndsWith(".pdf"));
  EXPECT_EQ(os::DirName(second), dir.Path("up/chat"));
  EXPECT_EQ(MUST(os::ReadFile(first)), "one");
  EXPECT_EQ(MUST(os::ReadFile(second)), "two");
  // What users sent is for the owner of the folder alone, which is made so with its parents.
  for (const std::string& path : {first, second}) EXPECT_EQ(MUST(os::Stat(path)).mode, 0600);
  for (const char* folder : {"up", "up/chat"}) {
    EXPECT_EQ(MUST(os::Stat(dir.Path(folder))).mode, 0700) << folder;
  }
}

TEST_F(MarkitdownTest, OnlyPlainTextBypassesTheConverter) {
  // The script would fail, and this content is unfit for the raw fallback, so a result proves that
  // the converter was not used. The length is given because the text contains a NUL.
  EXPECT_EQ(MUST(Parse("exit 1", "NOTES.TXT", std::string("a\0\xff", 3))), "a\uFFFD\uFFFD");
  // The script echoes its arguments, which shows the exact command line.
  EXPECT_EQ(MUST(Parse("echo $@", "n.markdown", "")),
            "-m markitdown " + dir.Path("n.markdown") + "\n");
}

TEST_F(MarkitdownTest, AFailedConversionFallsBackToTextOnly) {
  EXPECT_EQ(MUST(Parse("exit 1", "a.csv", "甲,乙")), "甲,乙");
  // The byte \xff is not valid UTF-8, which rules out the fallback that the CSV file took.
  EXPECT_THAT(test::ErrorText(Parse("echo broken >&2; exit 1", "a.pdf", "%PDF-\xff")),
              HasSubstr("markitdown failed: exit status 1, stderr: broken"));
}

}  // namespace

}  // namespace loom::markitdown
