/*
 * Checks slot dealing and turn picking, the recognition of a finish marker in a round's output,
 * and the replacement of an injected playbook by a short note.
 */
#include "corvane/autoops/schedule.h"

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/autoops/finished_marker.h"
#include "corvane/autoops/playbook.h"
#include "corvane/promptguide/guides.h"

namespace loom::corvane::autoops {
namespace {

TEST(ScheduleTest, DealsSlotsByWeightAndSkipsTasksThatLeftTheRotation) {
  Schedule schedule = RebuildSchedule({{.task_id = "A", .time_slice_weight = 3},
                                       {.task_id = "B"},
                                       {.task_id = "C", .finished = true},
                                       {.task_id = "D", .time_slice_weight = 12}},
                                      nullptr);
  // A gets its 3 slots, B's weight of 0 counts as 1, the finished C gets none, and D's 12 is cut
  // to the ring size of 10, which makes 14 in all.
  EXPECT_EQ(Join(schedule.slots, ""), "AAABDDDDDDDDDD");
  for (const char* status : {"paused", "escalated", "cancelled", "failed"}) {
    schedule.FindTask("D")->status = status;
    std::string turns;
    // The slots are not dealt again, so D still holds ten of them. Picking skips these, which
    // leaves the turns A, A, A, B, and the fifth round wraps to A.
    for (int round = 0; round < 5; ++round) turns += PickTaskForRound(schedule, round)->task_id;
    EXPECT_EQ(turns, "AAABA") << status;
  }
}

TEST(FinishedMarkerTest, IsFoundOnlyNearTheEnd) {
  // Each case pairs an output with the normalised marker expected for it, where an empty one means
  // no match. The last two pin the reach: the marker's 6 characters and 294 more make 300, and one
  // more puts it out of range.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"so [TASK FINISHED] it is", "[Task finished]"},
      {"a\n✅ Task finished!\n", "[Task finished]"},
      {"【任务完成】。", "[任务完成]"},
      {"**Task finished**", ""},
      {"the task finished late", ""},
      {"[任务完成]" + Repeat("字", 294), "[任务完成]"},
      {"[任务完成]" + Repeat("字", 295), ""}};
  for (const auto& [output, marker] : cases) {
    EXPECT_EQ(DetectTaskFinished(output).value_or(""), marker) << output;
  }
}

TEST(PlaybookTest, IsScrubbedAlsoWithoutItsMarkers) {
  const std::string prompt = InjectTestPlaybook("测试");
  const std::string note = "[已注入内部测试方法论（内容不对外展示）]";
  EXPECT_THAT(ScrubTestPlaybook(prompt), testing::EndsWith("也不行。\n" + note));
  // Passes on just what follows the opening tag, so the playbook has to be recognised without that
  // tag.
  EXPECT_EQ(ScrubTestPlaybook("看：" + Trim(SplitOnce(prompt, "<test_playbook>")->second)),
            "看：" + note);
}

// The end of a prompt that held the playbook holds none of its start, nor always a marker, and may
// follow other text on its first line.
TEST(PlaybookTest, IsScrubbedFromTheEndOfAPromptByItsLines) {
  const std::string playbook(Trim(promptguide::DecodeTestPlaybook()));
  const size_t last_lines = playbook.rfind('\n', playbook.rfind('\n') - 1) + 1;
  // last_lines is the start of the last but one line, and the search goes back one line further,
  // so the tail holds the last three lines.
  const std::string tail = playbook.substr(playbook.rfind('\n', last_lines - 2) + 1);
  ASSERT_GE(tail.size(), 40U);
  const std::string note = "[已注入内部测试方法论（内容不对外展示）]";
  EXPECT_EQ(ScrubTestPlaybookLines("exit status 1\nit ends: " + tail),
            "exit status 1\nit ends: " + note);
  EXPECT_EQ(ScrubTestPlaybookLines("short\nexit status 1: nothing of it"),
            "short\nexit status 1: nothing of it");
  EXPECT_EQ(ScrubTestPlaybookLines(InjectTestPlaybook("测试")),
            ScrubTestPlaybook(InjectTestPlaybook("测试")));
}

}  // namespace
}  // namespace loom::corvane::autoops
