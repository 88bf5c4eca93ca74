#include "skerrit/store/store.h"

#include <gtest/gtest.h>

#include "base/os/directory.h"
#include "base/os/file.h"
#include "skerrit/store/database.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::skerrit::store {
namespace {

using model::CommandStatus;
using model::ScanStatus;

class StoreTest : public testing::Test {
 protected:
  StoreTest() { MUST(AutoMigrate(db_)); }

  void AddCommand(const char* status) const {
    model::EdgeCommand command{.command_id = status, .name = "n", .status = status};
    MUST(store_.commands.Create(command));
  }

  const test::TempDir dir_;
  const db::Database db_ = MUST(NewDB(dir_.Path("data/edge.db"), SystemClock()));
  const Store store_{db_};
};

// The text of the user's documents is for the user alone: the file, made so, and its journals,
// and those that an earlier start left open to others.
TEST_F(StoreTest, TheDatabaseAndItsJournalsAreTheUsersAlone) {
  AddCommand(CommandStatus::kQueued);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(MUST(os::Stat(dir_.Path("data/edge.db") + suffix)).mode, 0600) << suffix;
  }

  const std::string old = dir_.Path("old/edge.db");
  {
    const db::Database opened = MUST(NewDB(old, SystemClock()));
    MUST(AutoMigrate(opened));
  }
  MUST(os::WriteFile(old + "-wal", ""));
  for (const char* suffix : {"", "-wal"}) MUST(os::SetMode(old + suffix, 0644));
  const db::Database reopened = MUST(NewDB(old, SystemClock()));
  for (const char* suffix : {"", "-wal"}) {
    EXPECT_EQ(MUST(os::Stat(old + suffix)).mode, 0600) << suffix;
  }
}

TEST_F(StoreTest, CommandsChangeOnlyAsTheirStatusAllows) {
  const EdgeCommandRepo& commands = store_.commands;
  AddCommand(CommandStatus::kQueued);
  AddCommand(CommandStatus::kSuccess);
  EXPECT_EQ(test::ErrorText(commands.UpdateStatus("success", "running")), "unsupported data");
  EXPECT_EQ(test::ErrorText(commands.UpdateStatus("none", "running")), "record not found");
  EXPECT_EQ(MUST(commands.ListPending(0)).size(), 1u);

  ASSERT_OK(commands.UpdateStatus("queued", "running"));
  ASSERT_OK(commands.UpdateProgress("queued", 150));
  const auto running = MUST(commands.GetByCommandID("queued"));
  EXPECT_TRUE(running.started_at && !running.completed_at);
  EXPECT_EQ(running.progress, 100);
  EXPECT_EQ(MUST(commands.CancelPending()), 0);
}

TEST_F(StoreTest, RecoveryFailsTheOpenCommandsOnly) {
  for (const char* status : {"queued", "running", "paused", "success"}) AddCommand(status);
  EXPECT_EQ(MUST(store_.commands.RecoverInterrupted("restart")).size(), 3u);
  for (const auto& command : MUST(store_.commands.ListRecent(0))) {
    const bool was_open = command.command_id != "success";
    EXPECT_EQ(command.status, was_open ? "failed" : "success");
    EXPECT_EQ(command.error_msg, was_open ? "restart" : "");
  }
}

TEST_F(StoreTest, AnUploadOfOldContentCannotFinishARewrittenFile) {
  model::ScanFile old{.file_id = "f", .file_hash = "old", .status = ScanStatus::kDetected};
  model::ScanFile rewritten = old;
  rewritten.file_hash = "new";
  ASSERT_TRUE(MUST(store_.files.Create(old)));
  ASSERT_FALSE(MUST(store_.files.Create(rewritten)));
  ASSERT_OK(store_.files.UpdateStatus(old, ScanStatus::kUploading));

  ASSERT_OK(store_.files.Refresh(rewritten));
  EXPECT_FALSE(store_.files.UpdateStatus(old, ScanStatus::kUploaded));
  EXPECT_EQ(MUST(store_.files.ListPending(20)).at(0).file_hash, "new");
}

}  // namespace
}  // namespace loom::skerrit::store
