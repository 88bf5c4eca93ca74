#include "corvane/agent/org/optimization/drafts.h"

#include "base/crypto/random.h"
#include "corvane/agent/org/optimization/vocabulary.h"
#include "corvane/model/agent.h"
#include "corvane/model/skill.h"
#include "corvane/repository/kept_rows.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::agent {
namespace {

// Counts in `rows` what is stored unweighed, as a project's room does.
class StoredRows final : public config::RowRoom {
 public:
  explicit StoredRows(const repository::KeptRows& rows) : rows_(rows) {}
  Result<void> Keep(const Context&, std::string_view, uint64_t, const Write&) const override {
    return Error("a draft is not weighed");
  }
  void Stored(std::string_view project_id, uint64_t bytes) const override {
    rows_.Add(project_id, bytes);
  }

 private:
  const repository::KeptRows& rows_;
};

// A draft is counted as it is written: the count kept agrees with one taken anew, as at start.
TEST(SuggestionDraftsTest, CountsEachDraftToItsProjectAsItIsWritten) {
  const Context ctx = Context::Background();
  test::ManualClock clock;
  const test::EngineDatabase db{{.clock = &clock}};
  ws::Hub hub{clock};
  const repository::KeptRows rows{db};
  const StoredRows room{rows};
  const SuggestionDrafts drafts{db, EventBroadcaster(hub, clock), room};
  ASSERT_OK(db.Create(ctx, model::Agent{.agent_id = "r", .project_id = "7", .name = "r"}));
  ASSERT_OK(db.Create(ctx, model::Skill{.skill_id = "s", .version = 1, .name = "s"}));
  const uint64_t seven = MUST(rows.Of(ctx, "7"));
  const uint64_t none = MUST(rows.Of(ctx, ""));

  ASSERT_OK(
      drafts.ApplyOneSuggestion(ctx, {.target_type = std::string(OptimizationTargetType::kPrompt),
                                      .target_id = "r",
                                      .optimized_content = crypto::RandomHex(20'000)}));
  ASSERT_OK(drafts.ApplyOneSuggestion(
      ctx, {.target_type = std::string(OptimizationTargetType::kSkill),
            .target_id = "s",
            .optimized_content = "{\"steps\": \"" + crypto::RandomHex(15'000) + "\"}"}));

  EXPECT_GE(MUST(rows.Of(ctx, "7")), seven + 40'000);
  EXPECT_GE(MUST(rows.Of(ctx, "")), none + 30'000);
  for (const std::string project : {"7", ""}) {
    // Each column's stored size holds a few bytes of its own besides its text.
    EXPECT_NEAR(static_cast<double>(MUST(rows.Of(ctx, project))),
                static_cast<double>(MUST(rows.Counted(ctx, project))), 200)
        << project;
  }
}

}  // namespace
}  // namespace loom::corvane::agent
