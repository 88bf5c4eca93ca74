/*
 * Checks rotation, compression, expiry and permissions on real files in a temporary folder. Append
 * runs a whole RotatingFile lifetime, whose end waits for the tidying thread, so a listing taken
 * afterwards sees finished work. The clock is not moved, which makes the names of rotated files
 * predictable.
 */
#include "base/log/rotating_file.h"

#include <zlib.h>

#include <filesystem>
#include <map>

#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/temp_dir.h"

namespace loom::log {
namespace {

using Files = std::map<std::string, std::string>;

class RotatingFileTest : public ::testing::Test {
 protected:
  void Append(RotatingFile::Options options, std::initializer_list<std::string_view> lines) {
    options.path = dir_.Path("app.log");
    RotatingFile file(options, clock_);
    for (const std::string_view line : lines) EXPECT_OK(file.Append(line));
  }

  // Names and contents, unpacked.
  Files Listing() const {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      // At most 100 bytes of a file are read, so the texts compared here must be no longer.
      std::string text(100, '\0');
      const gzFile file = gzopen(entry.path().string().c_str(), "rb");
      text.resize(gzfread(text.data(), 1, text.size(), file));
      // gzread passes plain files through unchanged; gzdirect tells which were, so a ".gz" name
      // must mean packed content.
      EXPECT_EQ(gzdirect(file) == 0, entry.path().extension() == ".gz");
      gzclose(file);
      files[entry.path().filename().string()] = text;
    }
    return files;
  }

  const test::TempDir dir_;
  test::ManualClock clock_{MUST(Time::ParseRfc3339("2025-03-10T12:00:00Z"))};
};

TEST_F(RotatingFileTest, AppendsThenRotatesCompressesAndKeepsTheNewest) {
  dir_.Write("app.log", "a\n");
  Append({.max_bytes = 4, .max_backups = 2, .compress = true},
         {"b\n", "c\n", "d\n", "oversized\n", "e\n"});
  // "a" and "b" fill the 4 bytes and move aside as .000 when "c" comes; each later rotation takes
  // the newest time plus 1 ms. The oversized line goes whole into an empty file, and .000 is
  // removed as the third newest.
  EXPECT_EQ(Listing(), (Files{{"app-20250310T120000.001.log.gz", "c\nd\n"},
                              {"app-20250310T120000.002.log.gz", "oversized\n"},
                              {"app.log", "e\n"}}));
}

// What a server logs is for its own user alone, the file it writes and those it compressed.
TEST_F(RotatingFileTest, ItsFilesAreItsUsersAlone) {
  Append({.max_bytes = 4, .max_backups = 2, .compress = true}, {"a\n", "b\n", "c\n"});
  // Makes sure that the loop meets a rotated file besides app.log.
  ASSERT_GE(Listing().size(), 2U);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.status().permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << entry.path();
  }
}

TEST_F(RotatingFileTest, RemovesOnlyItsOwnExpiredFiles) {
  // The last name holds a readable stamp but lacks "app-", so the name rebuilt from its time
  // differs and it is left alone.
  Files kept = {{"app-20250309T000000.000.log", "recent"},
                {"app-notes.log", "foreign"},
                {"20240101T000000.000.log", "foreign"}};
  for (const auto& [name, text] : kept) dir_.Write(name, text);
  dir_.Write("app-20250301T000000.000.log", "old");

  // Nothing rotates here: opening the file is enough to start the tidying. The limit falls on
  // March 3 at noon.
  Append({.max_bytes = 100, .max_age = Days(7)}, {"a\n"});
  kept["app.log"] = "a\n";
  EXPECT_EQ(Listing(), kept);
}

}  // namespace
}  // namespace loom::log
