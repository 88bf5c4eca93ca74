/*
 * Tests the repositories for meetings, research tasks, shares, interaction logs and the task queue
 * on the fixture's database. Each test creates its own rows, through a repository or directly
 * through `db_`, and checks what the repository methods then return. The expected values rest on
 * paging, ordering, deletion and default values, so a change to one of those in a repository shows
 * up here.
 */
#include "corvane/model/knowledge.h"
#include "corvane/model/task_queue.h"
#include "corvane/repository/deep_research.h"
#include "corvane/repository/interaction_log.h"
#include "corvane/repository/meeting.h"
#include "corvane/repository/repository_test.h"
#include "corvane/repository/share.h"
#include "corvane/repository/task_queue.h"

namespace loom::corvane::repository {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

TEST_F(RepositoryTest, OneOfConcurrentClaimsGetsTheMeeting) {
  const MeetingRepository meetings(db_);
  model::Meeting meeting{.project_id = "7"};
  ASSERT_OK(meetings.CreateMeeting(ctx_, meeting));
  // A reference into the record, which holds the id that CreateMeeting filled in; 36 is the length
  // of a UUID in text form.
  const std::string& id = meeting.meeting_id;
  EXPECT_EQ(id.size(), 36u);

  EXPECT_EQ(CountWinners([&] { return meetings.ClaimMeetingForProcessing(ctx_, id); }), 1);
  // The winning claim still holds the meeting, so a reset is refused. Once the status is "error"
  // the reset succeeds, and it clears the old message as well.
  EXPECT_FALSE(MUST(meetings.ResetMeetingForReprocess(ctx_, id)));

  ASSERT_OK(meetings.UpdateMeeting(ctx_, id, {{"status", "error"}, {"error_msg", "no answer"}}));
  EXPECT_TRUE(MUST(meetings.ResetMeetingForReprocess(ctx_, id)));
  const model::Meeting reset = MUST(meetings.GetMeeting(ctx_, id));
  EXPECT_EQ(reset.status, "pending");
  EXPECT_EQ(reset.error_msg, "");
}

TEST_F(RepositoryTest, ADeletedMeetingIsInvisibleButKeepsItsIdAndItems) {
  const MeetingRepository meetings(db_);
  for (const std::string id : {"a", "b", "c", "d", "foreign"}) {
    model::Meeting meeting{.meeting_id = id, .project_id = id == "foreign" ? "8" : "7"};
    ASSERT_OK(meetings.CreateMeeting(ctx_, meeting));
    // Gives the meetings distinct creation times, so that their order in the list is definite.
    clock_.Advance(1s);
  }
  model::MeetingActionItem item{.meeting_id = "d"};
  ASSERT_OK(meetings.CreateActionItem(ctx_, item));
  ASSERT_OK(meetings.DeleteMeeting(ctx_, "d"));

  // Page 2 with two to a page. Without the deleted "d" and the other project's "foreign", newest
  // first gives c and b on page 1 and leaves a for page 2, with a total of 3.
  const auto page = MUST(meetings.ListMeetings(ctx_, "7", 2, 2));
  EXPECT_EQ(page.total, 3);
  EXPECT_THAT(Each(page.list, &model::Meeting::meeting_id), ElementsAre("a"));
  EXPECT_TRUE(meetings.GetMeeting(ctx_, "d").error().Is(ErrorKind::kNotFound));
  EXPECT_FALSE(MUST(meetings.ClaimMeetingForProcessing(ctx_, "d")));
  // The deleted meeting still occupies its id, so creating another under it violates uniqueness.
  model::Meeting again{.meeting_id = "d"};
  EXPECT_TRUE(meetings.CreateMeeting(ctx_, again).error().Is(ErrorKind::kUniqueViolation));

  // Deleting the meeting does not touch its action items: they can still be changed, read and
  // listed.
  ASSERT_OK(meetings.UpdateActionItem(ctx_, item.item_id, {{"assignee", "Li"}}));
  EXPECT_EQ(MUST(meetings.GetActionItem(ctx_, item.item_id)).assignee, "Li");
  EXPECT_EQ(MUST(meetings.ListActionItems(ctx_, "d")).size(), 1u);
}

TEST_F(RepositoryTest, ResearchListsInterruptedTasksAndOrdersSources) {
  const DeepResearchRepository research(db_);
  for (const std::string status :
       {"pending", "decomposing", "researching", "summarizing", "done"}) {
    // The status doubles as the task id, so the expected lists below can be read as statuses.
    model::DeepResearchTask task{.task_id = status, .project_id = "7", .status = status};
    ASSERT_OK(research.CreateTask(ctx_, task));
  }
  ASSERT_OK(research.UpdateTask(ctx_, "done", {{"progress", 100}}));
  EXPECT_EQ(MUST(research.GetTask(ctx_, "done")).progress, 100);
  EXPECT_EQ(MUST(research.ListTasks(ctx_, "7", 1, 2)).total, 5);
  // Newest first, the five tasks page as done and summarizing, then researching and decomposing,
  // then pending. ListTaskIDs must cut its pages exactly as ListTasks does.
  const auto ids = MUST(research.ListTaskIDs(ctx_, "7", 2, 2));
  EXPECT_EQ(ids.total, 5);
  EXPECT_THAT(ids.list, ElementsAre("researching", "decomposing"));
  EXPECT_EQ(ids.list, Each(MUST(research.ListTasks(ctx_, "7", 2, 2)).list,
                           &model::DeepResearchTask::task_id));
  // Only the stages between "pending" and "done" count as interrupted. The matcher ignores order,
  // so none is promised here.
  EXPECT_THAT(Each(MUST(research.ListInterrupted(ctx_)), &model::DeepResearchTask::status),
              UnorderedElementsAre("decomposing", "researching", "summarizing"));

  // Inserted in the reverse of the expected order, so insertion order cannot pass the test. The
  // lower `sub_no` comes first, and within the same one "rag" comes before "web".
  std::vector<model::DeepResearchSource> sources = {
      {.task_id = "done", .sub_no = 2, .source_type = "rag", .title = "third"},
      {.task_id = "done", .sub_no = 1, .source_type = "web", .title = "second"},
      {.task_id = "done", .sub_no = 1, .source_type = "rag", .title = "first"},
  };
  ASSERT_OK(db_.CreateAll(ctx_, sources));
  EXPECT_THAT(Each(MUST(research.ListSources(ctx_, "done")), &model::DeepResearchSource::title),
              ElementsAre("first", "second", "third"));
  EXPECT_TRUE(research.GetReport(ctx_, 1).error().Is(ErrorKind::kNotFound));
}

TEST_F(RepositoryTest, AShareIsFoundByTheHashOfItsToken) {
  const ShareRepository shares(db_);
  const std::string token = GenerateShareToken();
  // 32 bytes take 43 characters in unpadded URL-safe base64: 256 bits at 6 bits a character,
  // rounded up.
  EXPECT_THAT(token, MatchesRegex("[A-Za-z0-9_-]{43}"));
  // The row receives the token's hash and not the token, so each lookup below hashes the token
  // again.
  model::ShareConfig share{.project_id = "7",
                           .description = "long",
                           .token_hash = HashShareToken(token),
                           .kb_ids = R"(["kb1"])",
                           .enabled = true,
                           .daily_limit = 5};
  ASSERT_OK(shares.CreateShareConfig(ctx_, share));
  ASSERT_OK(shares.UpdateShareConfig(ctx_, share.share_id, {{"name", "FAQ"}}));
  EXPECT_EQ(MUST(shares.GetByTokenHash(ctx_, HashShareToken(token))).name, "FAQ");
  // The check of a visitor's link reads all but the description.
  const auto checked = MUST(shares.GetByTokenHashWithoutDescription(ctx_, HashShareToken(token)));
  // The description was stored as "long" and must come back empty here, while the other fields
  // keep their stored values.
  EXPECT_EQ(std::tuple(checked.share_id, checked.project_id, checked.name, checked.description,
                       checked.kb_ids, checked.enabled, checked.daily_limit),
            std::tuple(share.share_id, "7", "FAQ", "", R"(["kb1"])", true, 5));
  EXPECT_EQ(MUST(shares.ListShareConfigs(ctx_, "7", 1, 20)).total, 1);

  ASSERT_OK(shares.DeleteShareConfig(ctx_, share.share_id));
  EXPECT_FALSE(shares.GetByTokenHash(ctx_, HashShareToken(token)));
  EXPECT_FALSE(shares.GetShareConfig(ctx_, share.share_id));
}

TEST_F(RepositoryTest, ShareSessionsAreKeptAndOnlyTodaysAnswersCount) {
  const ShareRepository shares(db_);
  model::ShareSession first{.share_id = "s1"};
  ASSERT_OK(shares.EnsureShareSession(ctx_, first));
  // Reuses the first session's id under another share. The stored session wins, and the call
  // writes its share back into `second`.
  model::ShareSession second{.session_id = first.session_id, .share_id = "s2"};
  ASSERT_OK(shares.EnsureShareSession(ctx_, second));
  EXPECT_EQ(second.share_id, "s1");

  const Time midnight = clock_.Now().StartOfDay();
  // Only the first row counts: midnight itself belongs to today, a second earlier does not, the
  // third row is an error and the fourth belongs to another share. ListUsageLogs has no such
  // limits and finds all three rows of "s1".
  std::vector<model::ShareUsageLog> usage = {
      {.share_id = "s1", .status = "ok", .created_at = midnight},
      {.share_id = "s1", .status = "ok", .created_at = midnight - 1s},
      {.share_id = "s1", .status = "error"},
      {.share_id = "s2", .status = "ok"},
  };
  ASSERT_OK(db_.CreateAll(ctx_, usage));
  EXPECT_EQ(MUST(shares.CountTodayUsage(ctx_, "s1")), 1);
  EXPECT_EQ(MUST(shares.ListUsageLogs(ctx_, "s1", 1, 20)).total, 3);
}

TEST_F(RepositoryTest, StoresFeedbackAndCountsQueuedTasks) {
  const InteractionLogRepository interactions(db_);
  model::InteractionLog interaction;
  ASSERT_OK(db_.Create(ctx_, interaction));
  ASSERT_OK(interactions.UpdateFeedback(ctx_, interaction.id, "adopt", "useful"));
  EXPECT_EQ(MUST(interactions.GetByID(ctx_, interaction.id)).feedback_note, "useful");

  // Sets no status, yet is the one task counted as pending below, so the test also pins the
  // default status.
  ASSERT_OK(db_.Create(ctx_, model::TaskQueue{.task_id = "t1"}));
  ASSERT_OK(db_.Create(ctx_, model::TaskQueue{.task_id = "t2", .status = "running"}));
  EXPECT_EQ(MUST(TaskQueueRepository(db_).CountByStatus(ctx_, "pending")), 1);
}

TEST_F(RepositoryTest, ResearchNamesEachListedBaseOnceFromTheStoredList) {
  const DeepResearchRepository research(db_);
  // "gone" is deleted before the tasks are created, and "unlisted" exists but no task names it;
  // neither may appear in a result.
  for (const auto* kb_id : {"b", "a", "gone", "unlisted"}) {
    model::KnowledgeBase base{.kb_id = kb_id, .name = kb_id};
    ASSERT_OK(db_.Create(ctx_, base));
  }
  ASSERT_OK(db_.From<model::KnowledgeBase>(ctx_).Where("kb_id = 'gone'").Delete());
  // A list whose bases cannot be found gives an empty result, while an empty or null list gives no
  // result at all. In the first case the repeated "b" appears once, and the result is sorted
  // rather than in stored order.
  const std::pair<std::string, std::optional<std::vector<std::string>>> cases[] = {
      {R"(["b", "missing", "b", "", "gone", "a"])", std::vector<std::string>{"a", "b"}},
      {R"(["missing"])", std::vector<std::string>{}},
      {"[]", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [kb_ids, named] : cases) {
    model::DeepResearchTask task{.project_id = "7", .kb_ids = kb_ids};
    ASSERT_OK(research.CreateTask(ctx_, task));
    EXPECT_EQ(MUST(research.ListedBases(ctx_, task.task_id)), named) << kb_ids;
  }
  // An unknown task is answered like one without a list, not with an error.
  EXPECT_EQ(MUST(research.ListedBases(ctx_, "no such task")), std::nullopt);
}

}  // namespace
}  // namespace loom::corvane::repository
