#include "corvane/tools/workspace/project_row_room.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "base/crypto/random.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/event.h"
#include "corvane/model/skill.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::tools {
namespace {

using test::ErrorText;
using ::testing::HasSubstr;

// A project's stores as ProjectStoreRoom weighs them, with nothing but rows kept: what the rows
// keep is read once the room is held, so that writes which take turns see each other's.
class RowsAlone final : public config::StoreRoom {
 public:
  RowsAlone(const repository::KeptRows& rows, uint64_t bound) : rows_(rows), bound_(bound) {}

  Result<confine::ResourceGroup::Room> For(const Context& ctx, std::string_view project_id,
                                           uint64_t bytes) const override {
    confine::ResourceGroup::Room room(held_);
    const uint64_t kept = TRY(rows_.Of(ctx, project_id));
    if (kept + bytes > bound_) {
      return RefusedInput(1001,
                          fmt::format("{} kept and {} more would pass the bound", kept, bytes));
    }
    return room;
  }
  Result<confine::ResourceGroup::Room> ForWritten(const Context& ctx, std::string_view project_id,
                                                  uint64_t bytes) const override {
    return For(ctx, project_id, bytes);
  }

 private:
  const repository::KeptRows& rows_;
  const uint64_t bound_;
  const std::shared_ptr<std::mutex> held_ = std::make_shared<std::mutex>();
};

constexpr uint64_t kBound = 100'000;

class ProjectRowRoomTest : public ::testing::Test {
 protected:
  // An event of `bytes`, as a weighed write of the project keeps it.
  Result<void> KeepEvent(const std::string& project, size_t bytes) {
    return room_.Keep(ctx_, project, bytes, [&] {
      return db_.Create(ctx_, model::Event{.event_id = crypto::NewUuid(),
                                           .source = "s",
                                           .content = crypto::RandomHex(bytes / 2),
                                           .project_id = project});
    });
  }
  int64_t Events() { return MUST(db_.From<model::Event>(ctx_).Unscoped().Count()); }

  const Context ctx_ = Context::Background();
  const test::LogCapture logs_;
  const test::EngineDatabase db_;
  const repository::KeptRows rows_{db_};
  const RowsAlone stores_{rows_, kBound};
  const ProjectRowRoom room_{stores_, rows_, "7", kBound};
};

TEST_F(ProjectRowRoomTest, WritesThatComeAtOnceKeepNoMoreThanTheBound) {
  std::atomic<int> kept = 0;
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i) {
      writers.emplace_back([&] { kept += KeepEvent("7", 30'000).has_value(); });
    }
  }
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(Events(), 3);
  // Each project has a count of its own.
  ASSERT_OK(KeepEvent("8", 90'000));
}

TEST_F(ProjectRowRoomTest, ARefusedOrFailedWriteKeepsNothingAndWhatIsDeletedMakesRoom) {
  ASSERT_OK(KeepEvent("7", 60'000));
  const auto refused = KeepEvent("7", 60'000);
  EXPECT_THAT(ErrorText(refused), HasSubstr("60000 more would pass the bound"));
  EXPECT_EQ(Events(), 1);

  const auto failed = room_.Keep(ctx_, "7", 30'000, [] { return Result<void>(Errorf("no")); });
  EXPECT_THAT(ErrorText(failed), HasSubstr("no"));
  ASSERT_OK(KeepEvent("7", 30'000));  // The failed write took no room.

  // Removed for good behind the count's back: the next write that would not fit counts anew.
  ASSERT_OK(db_.From<model::Event>(ctx_).Unscoped().Where("TRUE").Delete());
  ASSERT_OK(KeepEvent("7", 60'000));
  EXPECT_EQ(Events(), 1);
}

// An engine of several projects keeps rows for none of them (the flows' definitions, the role
// library): they have no folder, and their rows alone are weighed, one write at a time.
TEST_F(ProjectRowRoomTest, WeighsWhatAnEngineOfSeveralProjectsKeepsForNoneByItsRowsAlone) {
  const ProjectRowRoom host{stores_, rows_, "", kBound};
  std::atomic<int> kept = 0;
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i) {
      writers.emplace_back([&] {
        kept +=
            host.Keep(ctx_, "", 30'000,
                      [&] {
                        return db_.Create(ctx_, model::Event{.event_id = crypto::NewUuid(),
                                                             .source = "s",
                                                             .content = crypto::RandomHex(15'000)});
                      })
                .has_value();
      });
    }
  }
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(Events(), 3);
  const auto refused = host.Keep(ctx_, "", 30'000, [] { return Result<void>(); });
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().refusal(), nullptr);
  EXPECT_THAT(ErrorText(refused), HasSubstr("agent.max_disk"));
  // Without a bound, nothing is refused.
  const ProjectRowRoom unbounded{stores_, rows_, "", 0};
  ASSERT_OK(unbounded.Keep(ctx_, "", 300'000, [] { return Result<void>(); }));
}

// What belongs to the engine is charged to the project for which the request works, against that
// project's own bound, and what is written for none keeps the bound of its own.
TEST_F(ProjectRowRoomTest, ChargesWhatBelongsToTheEngineToTheProjectThatWritesIt) {
  const ProjectRowRoom host{stores_, rows_, "", kBound};
  const auto skill_of = [&](const Context& ctx, size_t bytes) {
    return host.KeepCharged(ctx, bytes, [&, bytes] {
      return db_.Create(ctx, model::Skill{.charged_project_id = llm::ChargedProjectID(ctx),
                                          .skill_id = crypto::NewUuid(),
                                          .version = 1,
                                          .name = "s",
                                          .notes = crypto::RandomHex(bytes / 2)});
    });
  };
  const Context nine = ctx_.With(llm::Attribution{.project_id = "9"});
  const Context eight = ctx_.With(llm::Attribution{.project_id = "8"});
  ASSERT_OK(skill_of(nine, 60'000));
  EXPECT_THAT(ErrorText(skill_of(nine, 60'000)), HasSubstr("60000 more would pass the bound"));
  ASSERT_OK(skill_of(eight, 60'000));
  ASSERT_OK(skill_of(ctx_, 60'000));

  // Taken anew, as at start, each count finds its own rows.
  const repository::KeptRows counted{db_};
  EXPECT_GE(MUST(counted.Of(ctx_, "9")), 60'000);
  EXPECT_LT(MUST(counted.Of(ctx_, "9")), 61'000);
  EXPECT_GE(MUST(counted.Of(ctx_, "8")), 60'000);
  EXPECT_LT(MUST(counted.Of(ctx_, "")), 61'000);
  EXPECT_THAT(ErrorText(skill_of(ctx_, 60'000)), HasSubstr("agent.max_disk"));

  // An engine of one project keeps it as its own, in the count of no project.
  const uint64_t nine_before = MUST(rows_.Of(ctx_, "9"));
  const uint64_t none_before = MUST(rows_.Of(ctx_, ""));
  ASSERT_OK(room_.KeepCharged(nine, 100, [] { return Result<void>(); }));
  EXPECT_EQ(MUST(rows_.Of(ctx_, "9")), nine_before);
  EXPECT_EQ(MUST(rows_.Of(ctx_, "")), none_before + 100);
}

}  // namespace
}  // namespace loom::corvane::tools
