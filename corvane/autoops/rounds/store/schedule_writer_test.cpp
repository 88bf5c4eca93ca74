/*
 * Saves a schedule twice through one ScheduleWriter on a test database, while the stored count is
 * also raised from outside. It checks that the caller's schedule comes back unchanged, that the
 * stored JSON is complete, and that each rise is added once.
 */
#include "corvane/autoops/rounds/store/schedule_writer.h"

#include "corvane/autoops/rounds/store/schedule_loader.h"
#include "corvane/model/auto_ops_meta.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::autoops {
namespace {

TEST(ScheduleWriterTest, StoresTheWholeScheduleAndKeepsItsTextsAndRisesAsItWas) {
  const test::EngineDatabase db;
  const ProjectRows rows(Context::Background(), db, "7");
  // The first task has a text equal to the dash that EncodeSchedule lends out, and the second has
  // no long texts at all.
  const std::vector<ScheduleTask> tasks = {
      {.task_id = "long",
       .name = "长",
       .description = "目标",
       .done_when = "-",
       .prompt_override = "提示",
       .kb_ids = {"kb"},
       .total_rounds = 2},
      {.task_id = "bare", .name = "空", .total_rounds = 1},
  };
  for (const ScheduleTask& task : tasks) MUST(rows.Create(TaskToRow("7", task)));
  Schedule loaded = MUST(LoadSchedule(rows));
  // One writer serves both saves, so the second relies on what the first remembered.
  ScheduleWriter writer(rows, loaded);

  for (int64_t rounds = 3; rounds <= 4; ++rounds) {
    // Meanwhile a person's edit raises the stored count as well.
    MUST(rows.Task("long").Update({{"round_count", db::Expr("round_count + 10")}}));
    Schedule schedule = loaded;
    schedule.tasks.at(0).total_rounds = rounds;
    schedule.progress["long"] = {.progress_text = "进展", .round_count = rounds};
    const Schedule before = schedule;
    MUST(writer.Save(schedule));

    EXPECT_EQ(json::Encode(schedule), json::Encode(before));
    const model::AutoOpsMeta meta = MUST(rows.Of<model::AutoOpsMeta>().First());
    EXPECT_EQ(Json::ParseOrNull(meta.schedule_json), Json(before)) << meta.schedule_json;
    // An empty text must stay absent from the JSON, not appear as a dash.
    EXPECT_FALSE(Json::ParseOrNull(meta.schedule_json)["tasks"][1].Has("prompt_override"));
    loaded = std::move(schedule);
  }
  const model::AutoOpsTask stored = MUST(rows.Task("long").First());
  // This is 24: the initial 2, two outside edits of 10 and two rises of 1. Writing the total
  // outright would give 4.
  EXPECT_EQ(stored.round_count, 2 + 10 + 1 + 10 + 1);
  EXPECT_EQ(stored.desc, "目标");
  EXPECT_EQ(stored.prompt_override, "提示");
}

}  // namespace
}  // namespace loom::corvane::autoops
