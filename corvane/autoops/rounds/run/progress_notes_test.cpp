#include "corvane/autoops/rounds/run/progress_notes.h"

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::autoops {
namespace {

TEST(ProgressNotesTest, KeepWholeCharactersAndOutlastASilentRound) {
  TaskProgress progress;
  NoteOutput(Repeat("字", 2000) + std::string("\0\xff", 2), progress);
  EXPECT_EQ(progress.progress_text, Repeat("字", 666));
  EXPECT_TRUE(IsValidUtf8(progress.task_summary));
  EXPECT_THAT(progress.task_summary, testing::HasSubstr("字\n...（中间省略）...\n字"));

  NoteOutput("", progress);
  EXPECT_EQ(progress.task_summary, "（本轮无输出）");
  EXPECT_EQ(progress.progress_text, Repeat("字", 666));
}

}  // namespace
}  // namespace loom::corvane::autoops
