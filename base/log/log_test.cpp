/*
 * Checks logging from the calls such as Info and Warn down to what reaches the console and the
 * file, and how a Field stores its value. The fixture takes over the process-wide logger and puts
 * the earlier one back, since Install changes state that all tests share. Its tests call Init with
 * the settings they need before they log.
 */
#include "base/log/log.h"

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/log/setup.h"
#include "base/log/sink.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::log {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class Log : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the logger that writes into dir_ is replaced while
  // that folder still exists.
  ~Log() override { Install(original_); }

  static std::string StandardOutputOf(const std::function<void()>& work) {
    ::testing::internal::CaptureStdout();
    work();
    return ::testing::internal::GetCapturedStdout();
  }

  const test::TempDir dir_;
  // Install gives back the logger it replaces, which is the way to get hold of the current one
  // here.
  const Logger original_ = Install({});
};

TEST_F(Log, WritesOneJsonObjectPerLineAndTheSameForPeople) {
  Init({.level = "WARN", .file = dir_.Path("logs/app.log")});
  const std::string console = StandardOutputOf([] {
    Info("too low");
    Warn("round failed",
         {{"error", Errorf("two\nlines \xff")}, {"count", 3}, {"took", 1500us}, {"level", "deep"}});
  });
  // No newline may come before the last one, so the line break inside the error text must not
  // split the console line.
  EXPECT_THAT(
      console,
      ContainsRegex("^[^\n]+ WRN [^\n]*log_test.cpp:[0-9]+ > round failed [^\n]*count=3[^\n]*\n$"));

  Json record = MUST(Json::Parse(dir_.Read("logs/app.log")));
  EXPECT_OK(Time::ParseRfc3339(record["time"].String()));
  EXPECT_THAT(record["caller"].String(), HasSubstr("log_test.cpp:"));
  record.Erase("time");
  record.Erase("caller");
  // The caller's own "level" field gives way to the record's key and becomes "level_"; 1500us is
  // written as 1.5, in milliseconds.
  EXPECT_EQ(record, (Json{{"level", "warn"},
                          {"message", "round failed"},
                          {"error", "two\nlines \uFFFD"},
                          {"count", 3},
                          {"took", 1.5},
                          {"level_", "deep"}}));
}

TEST(LogField, KeepsEachValueAsItsWidestKind) {
  using Value = Field::Value;
  const std::vector<std::pair<Field, Value>> cases = {
      {{"flag", true}, Value(true)},
      {{"count", 7}, Value(int64_t{7})},
      {{"small", int16_t{-7}}, Value(int64_t{-7})},
      {{"unsigned", 7U}, Value(uint64_t{7})},
      {{"size", size_t{7}}, Value(uint64_t{7})},
      {{"ratio", 0.5F}, Value(0.5)},
      {{"literal", "text"}, Value(std::string("text"))},
      {{"text", std::string("text")}, Value(std::string("text"))},
      {{"error", Errorf("failed")}, Value(std::string("failed"))},
      {{"took", Duration(1500)}, Value(Duration(1500))},
      {{"list", std::vector<std::string>{"a"}}, Value(std::vector<std::string>{"a"})},
  };
  // A variant equals another only if both hold the same alternative, so int64_t 7 would not pass
  // for uint64_t 7, nor a literal for a bool.
  for (const auto& [field, expected] : cases) {
    EXPECT_EQ(field.value, expected) << field.key;
  }
}

TEST(LogField, KeepsTheBeginningOfALongTextAndHowMuchMoreThereWas) {
  const std::string within(64 << 10, 'a');
  EXPECT_EQ(std::get<std::string>(Field("text", within).value), within);
  // A character that the cut would split is left out whole.
  const std::string text = std::string((64 << 10) - 1, 'a') + "中" + std::string(1 << 20, 'b');
  // The limit is 65536 bytes: after 65535 letters only one byte of the three-byte character would
  // fit, so all three count as left out, 3 + 1048576 = 1048579.
  EXPECT_EQ(std::get<std::string>(Field("text", text).value),
            std::string((64 << 10) - 1, 'a') + fmt::format("…({} bytes more)", 3 + (1 << 20)));
  EXPECT_EQ(std::get<std::string>(Field("error", Errorf("{}", text)).value).size(),
            (64 << 10) - 1 + std::string_view("…(1048579 bytes more)").size());
}

TEST_F(Log, WithoutAFileShowsNoCallerAndAnUnknownLevelIsInfo) {
  Init({.level = "verbose"});
  const std::string console = StandardOutputOf([] {
    Debug("hidden");
    Info("shown");
  });
  EXPECT_THAT(console, ContainsRegex("^[^ ]+ INF shown\n$"));
}

TEST_F(Log, ARecordThatTheFileRefusesIsReportedAndTheNextTriesAgain) {
  // An ordinary file takes the name of the folder, so the log file cannot be opened until it is
  // removed.
  const std::string obstacle = dir_.Write("logs", "");
  Init({.file = dir_.Path("logs/app.log")});
  ::testing::internal::CaptureStderr();
  // The sink returns before it prints when the file refuses a record.
  EXPECT_THAT(StandardOutputOf([] { Info("lost"); }), IsEmpty());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("log record lost: open "));

  std::filesystem::remove(obstacle);
  Info("kept");
  EXPECT_THAT(dir_.Read("logs/app.log"), HasSubstr("kept"));
}

TEST_F(Log, FatalEndsTheProcessEvenWhenDisabled) {
  Init({.level = "disabled"});
  EXPECT_EXIT(Fatal("gone"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace loom::log
