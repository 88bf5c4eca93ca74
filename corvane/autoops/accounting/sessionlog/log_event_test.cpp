/*
 * Feeds single JSON lines to the parser and checks the events in their encoded form, so the JSON
 * names and the omission of empty fields are tested along with the parsing. The cases cover the
 * usage of a reply, tool results, unknown records, cutting and scrubbing, and times.
 */
#include "corvane/autoops/accounting/sessionlog/log_event.h"

#include "corvane/autoops/accounting/sessionlog/sample_log_test.h"
#include "corvane/autoops/playbook.h"
#include "testing/basics/assertions.h"
#include "testing/loopback/api_client.h"

namespace loom::corvane::autoops {
namespace {

using testing::ElementsAre;

// Each line is parsed as number 4 of round 2, and 99 is the time that shows up where the record's
// own cannot be read.
Json Parse(std::string line, size_t max_chars = 1000) {
  return ParseJsonlLine({.text = std::move(line), .number = 4}, {"7", 2, "t1"}, max_chars,
                        Time::FromUnixMilli(99));
}

TEST(LogEventTest, PutsTheUsageOfAReplyOnItsLastEvent) {
  // The image block makes no event, so the tool call is the last one and carries the usage. The
  // two spaces in its input show that the JSON is passed on as written, not encoded anew.
  const Json events = Parse(R"({"type": "assistant", "message": {"content": [
      {"type": "text", "text": "看"}, {"type": "thinking", "thinking": "想"},
      {"type": "tool_use", "id": "c1", "name": "Read", "input": {"path":  "a"}}, {"type": "image"}],
      "usage": {"input_tokens": 400000, "cache_creation_input_tokens": 600000,
                "output_tokens": 1000000}}})");
  EXPECT_THAT(test::Pluck(events, "kind"), ElementsAre("assistant", "thinking", "tool_use"));
  EXPECT_EQ(events[1]["text"], "想");
  EXPECT_FALSE(events[1].Has("usage") || events[1].Has("token_cost"));
  EXPECT_EQ(events[2]["tool_input"], R"({"path":  "a"})");
  EXPECT_EQ(events[2]["usage"]["cache_creation_tokens"], 600000);
  EXPECT_EQ(events[2]["token_cost"], 3);
  EXPECT_EQ(events[2]["task_id"], "t1");
  EXPECT_EQ(events[2]["seq"], 4);
}

TEST(LogEventTest, ShowsToolResultsAndSummariesAndNothingUnknown) {
  const Json results = Parse(R"({"type": "user", "message": {"content": [
      {"type": "tool_result", "tool_use_id": "c1", "content": "好"},
      {"type": "tool_result", "content": [{"text": "x"}]},
      {"type": "tool_result", "content": null}]}})");
  EXPECT_THAT(test::Pluck(results, "text"), ElementsAre("好", R"([{"text": "x"}])", "null"));
  EXPECT_EQ(results[0]["tool_input"], R"("好")");
  EXPECT_EQ(Parse(R"({"type": "summary", "message": {"summary": "总"}})")[0]["text"], "总");
  // In turn: no JSON, broken JSON, a type that differs only in case, and a reply with usage but no
  // block to hang it on.
  for (const char* line : {"", "{", R"({"type": "User", "message": {"content": "x"}})",
                           R"({"type": "assistant", "message": {"usage": {"input_tokens": 5}}})"}) {
    EXPECT_TRUE(Parse(line).empty()) << line;
  }
}

TEST(LogEventTest, CutsByCharactersAndHidesThePlaybook) {
  // These three characters take nine bytes in UTF-8 and still fit a limit of 3; the fourth one
  // brings the cut and the dots.
  EXPECT_EQ(Parse(UserLine("一二三"), 3)[0]["text"], "一二三");
  EXPECT_EQ(Parse(UserLine("一二三四"), 3)[0]["text"], "一二三...");

  const std::string prompt = InjectTestPlaybook("测一下");
  // The limit is twice the prompt's size in bytes, so the text is not cut, and what it loses is
  // due to the scrubbing.
  const Json event = Parse(UserLine(prompt), prompt.size() * 2)[0];
  EXPECT_EQ(event["text"], ScrubTestPlaybook(prompt));
  EXPECT_LT(event["raw"].String().size(), prompt.size() / 2);
}

TEST(LogEventTest, ReadsEverySpellingOfATime) {
  const auto millis = [](std::string_view time) {
    // A summary gives an event even without a message, which is enough to read the time from.
    return Parse(json::Encode({{"type", "summary"}, {"timestamp", time}}))[0]["created_at"].Int();
  };
  // 08:00:01.250 at eight hours ahead of UTC is 00:00:01.250 in UTC, or 1250 ms after the epoch,
  // in all three spellings.
  for (const char* time : {"1970-01-01T08:00:01.250+08:00", "1970-01-01T08:00:01.250+0800",
                           "1970-01-01T00:00:01.250Z"}) {
    EXPECT_EQ(millis(time), 1250) << time;
  }
  EXPECT_EQ(millis("1970-01-01"), 99);
}

}  // namespace
}  // namespace loom::corvane::autoops
