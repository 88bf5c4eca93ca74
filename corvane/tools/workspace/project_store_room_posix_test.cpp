#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "base/os/directory.h"
#include "base/os/path.h"
#include "corvane/config/config.h"
#include "corvane/config/project_confinement.h"
#include "corvane/errors/errors.h"
#include "corvane/tools/workspace/project_store_room.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// An engine of project 7, whose stores lie in "stores", media in "stores/media/7" among them, and
// whose rows keep more of it in the database.
struct Engine {
  Engine() {
    fs::current_path(dir.path());
    config::Config settings;
    settings.agent.max_disk = 32 * kMiB;
    MUST(os::MakeDirectories(dir.Path("stores/media/7")));
    room.emplace(
        db, WorkDirs(dir.Path("base"), config::ProjectConfinement(settings)),
        [this](std::string_view project) {
          return std::vector{dir.Path(fmt::format("stores/media/{}", project))};
        },
        "7", std::vector{dir.Path("stores")}, rows);
  }

  const test::TempDir dir;
  test::EngineDatabase db;
  repository::KeptRows rows{db};
  std::optional<ProjectStoreRoom> room;
};

// Stores asked for at once are weighed one after another, each with what those before it stored
// while they held their room: what its rows keep, files in the stores, and a folder that lies
// within a store once.
TEST(ProjectStoreRoom, WeighsStoresMadeAtOnceOneAfterAnother) {
  ASSERT_EQ(geteuid(), 0U)
      << "projects are confined only where the engine runs as root; run as root";
  Engine engine;
  MUST(engine.rows.Of(Context::Background(), "7"));
  engine.rows.Add("7", 8 * kMiB);

  // What cannot be counted is the engine's failure, not a refusal of the caller's.
  Canceller gone;
  gone.Cancel();
  const auto uncounted = engine.room->For(gone.context(), "", kMiB);
  ASSERT_FALSE(uncounted.has_value());
  EXPECT_THAT(test::ErrorText(uncounted), HasSubstr("count what the rows of no project keep"));
  EXPECT_EQ(uncounted.error().refusal(), nullptr);

  engine.dir.Write("stores/media/7/picture.png", std::string(4 * kMiB, 'p'));
  std::atomic<int> stored = 0;
  std::atomic<int> refused = 0;
  {
    std::vector<std::jthread> stores;
    for (int i = 0; i < 16; ++i) {
      stores.emplace_back([&, i] {
        const auto room = engine.room->For(Context::Background(), "7", 3 * kMiB);
        if (!room) {
          const std::string text = test::ErrorText(room);
          if (room.error().refusal() != nullptr &&
              text.find("past `agent.max_disk` (32.0 MiB") != std::string::npos) {
            ++refused;
          }
          return;
        }
        engine.dir.Write(fmt::format("stores/upload{}", i), std::string(3 * kMiB, 'u'));
        ++stored;
      });
    }
  }
  // 32 MiB, less 8 kept in rows and the picture counted once, hold 6 stores of 3 MiB.
  EXPECT_EQ(stored, 6);
  EXPECT_EQ(refused, 10);
}

}  // namespace
}  // namespace loom::corvane::tools
