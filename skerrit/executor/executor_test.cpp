#include "skerrit/executor/executor.h"

#include <future>

#include <gmock/gmock.h>

#include "testing/edge_node/edge_node_fixture.h"

namespace loom::skerrit::executor {
namespace {

using protocol::Message;
using testing::HasSubstr;
using testing::StartsWith;

class ExecutorTest : public test::EdgeNodeFixture {
 protected:
  std::optional<Message> Deliver(std::string id, std::string command, const Json& payload = {}) {
    return executor_.Handle(shutdown_.context(), {.type = protocol::MessageType::kExecute,
                                                  .task_id = std::move(id),
                                                  .command = std::move(command),
                                                  .payload = RawJson::FromValue(payload)});
  }

  // "<status>: <the error or the output>" of a new command.
  std::string Run(std::string command, const Json& payload = {}) {
    const Message answer = Deliver(std::to_string(++last_id_), std::move(command), payload).value();
    return answer.status + ": " + answer.error + answer.data.Parse()["output"].String();
  }

  std::future<std::optional<Message>> StartEndlessChat(std::string id) {
    config_.llm.local_base_url = engine_.url();
    engine_.On("/v1/chat/completions", test::Answer::Hang());
    const size_t before = engine_.Requests().size();
    auto answer = std::async(std::launch::async, [this, id] { return Deliver(id, "ai_chat"); });
    engine_.Await(before + 1);
    return answer;
  }

  const Canceller shutdown_;
  const Executor executor_{config_, store_, uploader_, clock_};
  int last_id_ = 0;
};

TEST_F(ExecutorTest, RunsACommandOnceAndWithinItsLimit) {
  auto first = StartEndlessChat("t");
  EXPECT_FALSE(Deliver("t", "ai_chat"));
  clock_.Advance(600s);
  const Message answer = first.get().value();
  EXPECT_EQ(std::tie(answer.status, answer.error), std::tuple("timeout", "execution timed out"));

  const Message repeated = Deliver("t", "ai_chat").value();
  EXPECT_EQ(repeated.status, "timeout");
  EXPECT_TRUE(repeated.data.Parse().Has("completed_at"));
  EXPECT_EQ(engine_.Requests().size(), 1u);

  auto interrupted = StartEndlessChat("u");
  shutdown_.Cancel();
  EXPECT_EQ(interrupted.get().value().error, "execution canceled: client shutting down");
}

TEST_F(ExecutorTest, AnswersSimpleAndUnknownCommands) {
  EXPECT_THAT(Run("status_report"),
              StartsWith("success: status report: recent_tasks=0, device=My-PC, "));
  EXPECT_EQ(Run("rpa"), "failed: RPA executor not configured");
  EXPECT_EQ(Run("dance"), "failed: unknown command: dance");
  EXPECT_THAT(Run("ai_chat", {{"query", 1}}), StartsWith("failed: unmarshal args failed: "));
}

TEST_F(ExecutorTest, ProcessesAWatchedFile) {
  const std::string path = dir_.Write("docs/sub/a.md", "一 two \r\n");
  const auto process = [&](const char* action) {
    return Run("file_process", {{"path", path}, {"action", action}});
  };
  EXPECT_EQ(process(""), "success: 一 two");
  EXPECT_EQ(process("convert"), "success: # a\n\n*source_type: md*\n\n一 two");
  EXPECT_EQ(process("analyze"),
            R"(success: {"char_count":8,"ext":".md","path":")" + path +
                R"(","size":10,"source_type":"md","title":"a","word_count":2})");
  EXPECT_EQ(process("burn"), "failed: unsupported action: burn");
}

TEST_F(ExecutorTest, ReachesNothingOutsideTheWatchedFolders) {
  config_.scan.watch_dirs.emplace_back();
  for (const char* file : {"docs2/a.txt", "DOCS/a.txt"}) dir_.Write(file, "secret");
  std::filesystem::create_symlink(dir_.Path("docs2"), dir_.Path("docs/link"));
  for (const std::string& folder : {dir_.Path("docs/../docs2"), dir_.Path("docs2"),
                                    dir_.Path("DOCS"), dir_.Path("docs/link"), std::string(".")}) {
    EXPECT_THAT(Run("file_process", {{"path", folder + "/a.txt"}}),
                StartsWith("failed: permission denied"));
    EXPECT_THAT(Run("scan_and_upload", {{"directory", folder}}),
                StartsWith("failed: permission denied"));
  }
}

TEST_F(ExecutorTest, FailsWhatWouldNotFitAFrame) {
  const Json payload = {{"path", dir_.Write("docs/big.txt", std::string(5 << 20, 'a'))}};
  EXPECT_THAT(Run("file_process", payload), HasSubstr("exceeds max size"));
  config_.scan.max_file_size_mb = 50;
  EXPECT_THAT(Run("file_process", payload), StartsWith("failed: result too large"));
  EXPECT_EQ(MUST(store_.commands.GetByCommandID("2")).status, "failed");
}

TEST_F(ExecutorTest, UploadsAFolderAndFailsOnlyWhenNothingArrived) {
  for (const char* file : {"docs/a.txt", "docs/b.txt", "docs/c.md", "docs/sub/d.txt"})
    dir_.Write(file, "");
  std::filesystem::create_symlink(dir_.Write("secret.txt", "x"), dir_.Path("docs/link.txt"));
  engine_.Once(kUpload, http::EmptyReply(500));
  const Json report = Deliver("t", "scan_and_upload", {{"pattern", "*.txt"}}).value().data.Parse();
  const Json result = Json::ParseOrNull(report["result"].String());
  EXPECT_EQ(result["file_count"], 2);
  EXPECT_EQ(result["uploaded_ids"].size(), 1u);

  engine_.On(kUpload, http::EmptyReply(401));
  EXPECT_EQ(Run("scan_and_upload"), "failed: upload failed with status 401");
  EXPECT_EQ(Run("scan_and_upload", {{"pattern", "none"}}), "success: ");
}

TEST_F(ExecutorTest, AsksTheLocalModel) {
  const Json query = {{"query", "hi"}};
  EXPECT_EQ(Run("ai_chat", query), R"(success: {"forwarded":true,"query":"hi"})");

  config_.llm.local_base_url = engine_.url("/");
  engine_.Once("/v1/chat/completions",
               http::TextReply(200, R"({"choices":[{"message":{"content":"yo"}}]})"));
  engine_.Once("/v1/chat/completions", http::TextReply(200, "plain"));
  engine_.Once("/v1/chat/completions", http::TextReply(500, " busy\n"));
  EXPECT_EQ(Run("ai_chat", query), "success: yo");
  EXPECT_EQ(Run("ai_chat", query), "success: plain");
  EXPECT_EQ(Run("ai_chat", query), "failed: chat request failed with status 500: busy");
  EXPECT_EQ(engine_.Requests()[0].body,
            R"({"messages":[{"content":"hi","role":"user"}],"model":"default","stream":false})");
}

}  // namespace
}  // namespace loom::skerrit::executor
