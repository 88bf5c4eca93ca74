#include "skerrit/scanner/scanner.h"

#include <gmock/gmock.h>

#include "base/task/task_group.h"
#include "testing/edge_node/edge_node_fixture.h"

namespace loom::skerrit::scanner {
namespace {

using model::ScanFile;
using model::ScanStatus;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

class ScannerTest : public test::EdgeNodeFixture {
 protected:
  void Start() {
    scanner_.emplace(config_, store_, uploader_, clock_);
    running_.Spawn([this](const Context& ctx) { EXPECT_OK(scanner_->Run(ctx)); });
  }

  db::Query<ScanFile> Files() const { return db_.From<ScanFile>(Context::Background()); }

  ScanFile Await(std::string_view name, std::string_view status) {
    const auto row = Files().Where("file_name = ? AND status = ?", name, status);
    EXPECT_TRUE(clock_.AdvanceUntil(1s, [&] { return MUST(row.Exists()); })) << name;
    return MUST(row.First());
  }

  std::optional<Scanner> scanner_;
  TaskGroup running_{"test"};
};

TEST_F(ScannerTest, DeliversEachAdmissibleFileOnce) {
  config_.scan.watch_dirs.insert(config_.scan.watch_dirs.begin(), dir_.Path("missing"));
  config_.scan.doc_sources = {{"all", "/"}, {"hr", "\\docs"}};
  config_.scan.debounce_interval = {};
  config_.upload.concurrency = 0;
  dir_.Write("docs/a.md", "text \r\n");
  dir_.Write("docs/a_copy.md", "text \r\n");
  dir_.Write("docs/broken.docx", "no archive");
  dir_.Write("docs/empty.txt", "");
  dir_.Write("docs/limit.txt", std::string(1 << 20, 'a'));
  dir_.Write("docs/over.txt", std::string((1 << 20) + 1, 'a'));
  dir_.Write("docs/sub/nested.txt", "nested");
  dir_.Write("docs/tool.exe", "tool");
  std::filesystem::create_symlink(dir_.Write("secret.txt", "secret"), dir_.Path("docs/link.txt"));
  Start();

  const ScanFile text = Await("a.md", ScanStatus::kUploaded);
  EXPECT_EQ(std::tie(text.clean_text, text.doc_source, text.server_doc_id),
            std::tuple("text", "hr", "edgedoc-1"));
  EXPECT_THAT(Await("broken.docx", ScanStatus::kUploaded).error_msg,
              HasSubstr("parse document failed"));
  const ScanFile limit = Await("limit.txt", ScanStatus::kUploaded);
  EXPECT_EQ(limit.clean_text, std::string(200'000, 'a') + "\n...[truncated]");
  EXPECT_EQ(MUST(store_.local_kb.GetByFileID(limit.file_id)).content,
            std::string(50'000, 'a') + "\n...[truncated]");

  ASSERT_OK(os::Rename(dir_.Write("moved.txt", "moved in"), dir_.Path("docs/moved.txt")));
  Await("moved.txt", ScanStatus::kUploaded);
  EXPECT_THAT(MUST(Files().Pluck<std::string>("file_name")),
              UnorderedElementsAre("a.md", "broken.docx", "limit.txt", "moved.txt"));
  EXPECT_EQ(engine_.Requests().size(), 4u);
}

TEST_F(ScannerTest, DeliversARewriteOfTheSameSizeEvenDuringTheUpload) {
  const auto release = std::make_shared<Canceller>();
  engine_.Once(kUpload, [release](http::Request&) -> Result<http::Reply> {
    release->context().Wait();
    return Accepted();
  });
  config_.upload.concurrency = 1;
  dir_.Write("docs/a.txt", "first");
  Start();
  EXPECT_TRUE(clock_.AdvanceUntil(1s, [&] { return !engine_.Requests().empty(); }));
  dir_.Write("docs/a.txt", "again");
  EXPECT_EQ(Await("a.txt", ScanStatus::kDetected).clean_text, "again");
  release->Cancel();

  Await("a.txt", ScanStatus::kUploaded);
  EXPECT_THAT(engine_.Requests().back().body, HasSubstr(R"("clean_text":"again")"));
}

TEST_F(ScannerTest, AFileRenamedBeforeItsDeliveryStillArrives) {
  engine_.On(kUpload, http::EmptyReply(401));
  dir_.Write("docs/draft.docx", "no archive");
  Start();
  Await("draft.docx", ScanStatus::kFailed);
  ASSERT_OK(os::Rename(dir_.Path("docs/draft.docx"), dir_.Path("docs/final.docx")));
  engine_.On(kUpload, Accepted());

  Await("final.docx", ScanStatus::kUploaded);
  EXPECT_THAT(engine_.Requests().back().body, HasSubstr("no archive"));
  EXPECT_EQ(MUST(Files().Count()), 1);
}

TEST_F(ScannerTest, HopelessFilesDoNotBlockANewOne) {
  for (int i = 0; i < 20; ++i) {
    ScanFile gone{.file_id = std::to_string(i),
                  .file_path = dir_.Path("gone"),
                  .file_name = "gone",
                  .status = ScanStatus::kUploading};
    ASSERT_OK(store_.files.Create(gone));
  }
  Start();
  EXPECT_THAT(Await("gone", ScanStatus::kFailed).error_msg, HasSubstr("compute hash failed"));
  engine_.Once(kUpload, http::EmptyReply(500));
  dir_.Write("docs/new.txt", "new");
  EXPECT_EQ(Await("new.txt", ScanStatus::kUploaded).upload_retries, 1);
}

TEST_F(ScannerTest, BoundsTheUploadsInFlight) {
  const auto release = std::make_shared<Canceller>();
  engine_.On(kUpload, [release](http::Request&) -> Result<http::Reply> {
    release->context().Wait();
    return Accepted();
  });
  for (const std::string name : {"a", "b", "c", "d", "e"})
    dir_.Write("docs/" + name + ".txt", name);
  Start();
  EXPECT_TRUE(clock_.AdvanceUntil(1s, [&] { return engine_.Requests().size() >= 3; }));
  const Time later = clock_.Now() + 30s;
  EXPECT_TRUE(clock_.AdvanceUntil(1s, [&] { return clock_.Now() > later; }));
  EXPECT_EQ(engine_.Requests().size(), 3u);
  release->Cancel();
  Await("e.txt", ScanStatus::kUploaded);
}

TEST_F(ScannerTest, AStopEndsTheUploadsInFlight) {
  const auto release = std::make_shared<Canceller>();
  engine_.On(kUpload, [release](http::Request&) -> Result<http::Reply> {
    release->context().Wait();
    return Accepted();
  });
  dir_.Write("docs/a.txt", "a");
  Start();
  EXPECT_TRUE(clock_.AdvanceUntil(1s, [&] { return !engine_.Requests().empty(); }));
  EXPECT_TRUE(running_.Stop(5s));
  release->Cancel();
  // Not lost: a later start tries it again.
  EXPECT_NE(MUST(Files().First()).status, ScanStatus::kUploaded);
}

}  // namespace
}  // namespace loom::skerrit::scanner
