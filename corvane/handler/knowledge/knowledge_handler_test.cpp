/*
 * Drives the knowledge routes through a whole engine over HTTP, with a test model server behind
 * it, and checks the answers against database rows and files on disk. The KnowledgeTest fixture
 * starts the engine and creates one project base, which its cases upload to, process, search and
 * delete. Where timing matters, the model server holds back an embedding call until the test lets
 * it go, and the clock is moved by hand. The last test builds an engine of its own, set up as a
 * host of two projects.
 */
#include <future>
#include <set>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "corvane/app/wiring/knowledge.h"
#include "corvane/model/guided_session.h"
#include "corvane/model/project_grant.h"
#include "protocol/signature.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using model::EdgeDocument, model::KnowledgeChunk, model::KnowledgeDocument;
using ::testing::AllOf, ::testing::Contains, ::testing::HasSubstr, ::testing::Not,
    ::testing::StartsWith;
using namespace std::string_view_literals;

// Each test gets its own server, engine and base, so counts over whole tables hold only what that
// test and the fixture's base have added.
class KnowledgeTest : public ::testing::Test {
 protected:
  std::string CreateBase(const test::Caller& caller = {}) const {
    // The company 99 must not stick: the uploads below name company 1 and are accepted, which they
    // would not be if the body's company had reached the base.
    const Json body{{"name", "手册"}, {"kb_type", "project"}, {"company_id", "99"}};
    return engine.api(caller).Post("/kb/bases", body).Ok()["kb_id"].String();
  }
  test::ApiAnswer Upload(std::string_view name, std::string_view content) const {
    http::MultipartBody form;
    // AuthorizeUpload compares both fields with the stored base, so they must be the company and
    // project that the default caller's base was given.
    form.AddField("kb_id", kb).AddField("company_id", "1").AddField("project_id", "7");
    return api.Upload("/kb/documents/upload", form.AddFile("file", name, content));
  }
  std::string Add(std::string_view name, std::string_view content) const {
    return Upload(name, content).Ok()["doc_id"].String();
  }
  test::ApiAnswer Process(const std::string& id) const {
    return api.Post("/kb/documents/" + id + "/process");
  }
  Json Search(std::string_view query) const {
    return api.Post("/kb/search", {{"query", query}, {"company_id", "1"}}).Ok();
  }
  // Reads the row itself, so that a status can be checked without going through the handler and
  // its scope check.
  KnowledgeDocument Document(std::string_view id) const {
    return MUST(engine.Rows<KnowledgeDocument>().Where("doc_id = ?", id).First());
  }
  Json Deliver(const Json& meta) const {
    // A delivery has no signed caller; its bearer token must equal the edge_token that the engine
    // is configured with below.
    return engine.anonymous()
        .With("Authorization", "Bearer edge")
        .Upload("/api/v1/edge/upload", http::MultipartBody().AddField("meta", meta.Encode()))
        .Ok();
  }
  // Passes are run by hand, so that none overlaps another.
  void Maintain() {
    auto& worker = engine.Get<wiring::Knowledge>().maintenance;
    worker.Stop();
    // The clock moves on before each pass, so that repeated calls do not run at one and the same
    // instant of engine time.
    engine.clock.Advance(61s);
    worker.RunOnce(engine.ctx);
  }

  // Declared before the model server and so destroyed after it, as a handler of that server may
  // wait on this promise.
  std::promise<void> release;
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider([](auto& config) {
    config.platform.edge_token = "edge";
    config.knowledge.max_document_chunks = 300;
  })};
  const test::ApiClient api = engine.api();
  // Members are set up in the order of their declaration, so this must stay below engine, which
  // CreateBase calls.
  const std::string kb = CreateBase();
};

// The PDF text contains a zero byte, so its sv suffix is needed: read as a plain C string it would
// end there.
TEST_F(KnowledgeTest, ProcessedDocumentsAreCountedAndFound) {
  // "(refund policy) Tj", deflated.
  constexpr auto kPdf =
      "%PDF-1.4\nstream\n\x78\x9c\xd3\x28\x4a\x4d\x2b\xcd\x4b\x51\x28\xc8\xcf\xc9\x4c\xae"
      "\xd4\x54\x08\xc9\x02\x00\x3e\x15\x06\x64\nendstream"sv;
  const auto text = Add("a.txt", Repeat("\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4", 200));
  const auto pdf = Add("b.pdf", kPdf);
  EXPECT_EQ(Process(text).Ok()["status"], "ready");
  EXPECT_EQ(Process(pdf).Ok()["status"], "ready");
  // Enough to pass the format check of the upload, but not a readable archive, so the document is
  // accepted and its processing ends in needs_review.
  const auto docx = Add("c.docx", "PK\x03\x04word/document.xml");
  EXPECT_EQ(Process(docx).Ok()["status"], "needs_review");
  // Processing again replaces the chunks instead of adding to them.
  EXPECT_EQ(Process(docx).Ok()["status"], "needs_review");

  const Json base = api.Get("/kb/bases/" + kb).Ok();
  EXPECT_EQ(base["doc_count"], 3);
  // Compared with the stored rows rather than a fixed number, so that a counter which added the
  // docx's chunks twice would show.
  EXPECT_EQ(base["chunk_count"], MUST(engine.Rows<KnowledgeChunk>().Count()));
  EXPECT_EQ(Search("refund policy")[0]["content"], "(refund policy) Tj");
  EXPECT_THAT(Search("中文测试")[0]["content"].String(), HasSubstr("中文测试"));

  // The same bytes under another name lead back to the first document, and the hint is the one for
  // a document that is ready.
  const Json again = Upload("copy.pdf", kPdf).Ok();
  EXPECT_EQ(again["doc_id"], pdf);
  EXPECT_THAT(again["hint"].String(), HasSubstr("未重复入库"));
}

TEST_F(KnowledgeTest, UploadsAreCheckedForKindAndSize) {
  EXPECT_THAT(Upload("data.csv", "a,b").Summary(), StartsWith("400 1001 不支持的文件类型 .csv"));
  // The upper-case extension is answered as .docx, so the kind is recognised whatever its case;
  // the plain text then fails the content check.
  EXPECT_THAT(Upload("a.DOCX", "text").Summary(), StartsWith("400 1001 文件内容与 .docx"));
  // Exactly 50 * 1024 * 1024 bytes, the largest size allowed; the second upload is one byte over.
  std::string large(52'428'800, 'x');
  EXPECT_EQ(Upload("a.txt", large).code, 0);
  EXPECT_EQ(Upload("a.txt", large + "x").Summary(),
            "400 1001 file size exceeds limit 52428800 bytes");
}

TEST_F(KnowledgeTest, AnotherProjectsBaseIsOutOfReach) {
  const auto id = Add("a.txt", "secret plan");
  // Moves the fixture's base, the only one here, to project 8 directly in the database, while the
  // caller stays signed for project 7.
  MUST(engine.Rows<model::KnowledgeBase>().Where("TRUE").Update({{"project_id", "8"}}));
  EXPECT_EQ(api.Get("/kb/bases/" + kb).code, 3000);
  EXPECT_EQ(api.Delete("/kb/bases/" + kb).code, 3000);
  EXPECT_EQ(api.Get("/kb/documents?kb_id=" + kb).code, 3000);
  EXPECT_EQ(api.Delete("/kb/documents/" + id).code, 3000);
  // Refused at the comparison with the form, which still says project 7 where the stored base now
  // says 8.
  EXPECT_EQ(Upload("b.txt", "more").code, 3000);
}

TEST_F(KnowledgeTest, ACompanyIsTakenOnlyFromTheSignedIdentity) {
  // Company 2's knowledge, shared with its projects, and reachable by its own callers.
  const test::Caller company_two{.company_id = 2};
  const Json shared{
      {"name", "B"}, {"kb_type", "company"}, {"company_id", "2"}, {"is_shared", true}};
  const std::string b = engine.api(company_two).Post("/kb/bases", shared).Ok()["kb_id"].String();
  http::MultipartBody form;
  // A company base has an empty project_id, and the form has to say the same to be accepted.
  form.AddField("kb_id", b).AddField("company_id", "2").AddField("project_id", "");
  const std::string doc =
      engine.api(company_two)
          .Upload("/kb/documents/upload", form.AddFile("file", "b.txt", "secret plan of B"))
          .Ok()["doc_id"]
          .String();
  engine.api(company_two).Post("/kb/documents/" + doc + "/process").Ok();
  const Json search{{"query", "secret plan"}, {"company_id", "2"}};
  // Company 2's own caller must see the base and find the text first; otherwise the empty results
  // further down would prove nothing.
  EXPECT_EQ(engine.api(company_two).Get("/kb/bases?company_id=2&scope=company").Ok().size(), 1);
  EXPECT_EQ(engine.api(company_two).Post("/kb/search", search).Ok()[0]["kb_id"], b);

  // Signed for no company: version 2 without one, and version 1, which names none.
  int64_t timestamp = engine.clock.Now().UnixMilli();
  const test::ApiClient legacy =
      test::ApiClient(engine.url() + "/api/v1", [&](http::ClientRequest& request) {
        // The time grows by one millisecond per call, so equal bodies are not signed alike. The
        // lambda holds the variable by reference, hence its declaration above the client.
        protocol::SignV1(request.headers, test::kEngineSecret, ++timestamp, request.body);
      });
  // Both callers still act for project 7, so the loop checks side by side that the project's own
  // base stays visible and that company 2's does not appear.
  for (const test::ApiClient& caller :
       {engine.api({.company_id = 0}), legacy.With("X-Project-ID", "7").With("X-User-ID", "42")}) {
    EXPECT_EQ(caller.Get("/kb/bases?company_id=2&scope=company").Ok().size(), 0);
    EXPECT_THAT(test::Pluck(caller.Get("/kb/bases?company_id=2&project_id=7").Ok(), "kb_id"),
                AllOf(Contains(kb), Not(Contains(b))));
    EXPECT_EQ(caller.Post("/kb/search", search).Ok().size(), 0);
    EXPECT_EQ(caller.Get("/kb/bases/" + b).code, 3000);
    EXPECT_EQ(caller.Post("/kb/bases", shared).Summary(),
              "403 3000 请求未携带可信公司身份，拒绝创建公司级知识库");
    // With no verified company the body's 2 may become the label, yet the record belongs to
    // project 7 and is not company knowledge.
    const Json own{{"name", "P"}, {"kb_type", "project"}, {"company_id", "2"}};
    EXPECT_EQ(caller.Post("/kb/bases", own).Ok()["project_id"], "7");
  }
  // Counts the company-level bases: only the one that company 2 made itself, so the refused
  // creations stored no row.
  EXPECT_EQ(MUST(engine.Rows<model::KnowledgeBase>().Where("project_id = ''").Count()), 1);
}

// The processing is answered as one that came after the delete.
TEST_F(KnowledgeTest, ADocumentOrItsBaseDeletedDuringEmbeddingLeavesNoChunksAndNoDocument) {
  // Runs on over both rounds, as Await is given the total of embedding calls: 1 in the first round
  // and 2 in the second.
  size_t embedded = 0;
  // The order matters: the second round deletes the base, which the first still needs for its
  // upload.
  for (const bool whole_base : {false, true}) {
    // A promise hands out its future only once, so each round needs a new one.
    std::promise<void> held;
    model.server().Once("POST /embeddings", [&](http::Request&) -> Result<http::Reply> {
      held.get_future().wait();
      return http::TextReply(500, "leave it to the local provider");
    });
    const auto id = Add(fmt::format("{}.txt", whole_base), "soon gone");
    auto processing = std::async(std::launch::async, [&] { return Process(id); });
    // Waits until the processing is inside its embedding call; a delete before that could be met
    // by the first lookup and miss the overlap under test.
    model.server().Await(++embedded, "/embeddings");
    EXPECT_EQ(api.Delete(whole_base ? "/kb/bases/" + kb : "/kb/documents/" + id).code, 0);
    // Let go only after the delete has been answered, so that the processing goes on to store
    // chunks for a document already gone.
    held.set_value();

    EXPECT_EQ(processing.get().Summary(), "404 4000 文档不存在") << whole_base;
    EXPECT_EQ(MUST(engine.Rows<KnowledgeChunk>().Unscoped().Count()), 0);
  }
  EXPECT_EQ(MUST(engine.Rows<KnowledgeDocument>().Unscoped().Count()), 0);
}

TEST_F(KnowledgeTest, ProcessingsAtOnceGoInTurnAndTheLaterFindTheDocumentReady) {
  model.server().Once("POST /embeddings", [this](http::Request&) -> Result<http::Reply> {
    release.get_future().wait();
    return http::TextReply(500, "leave it to the local provider");
  });
  const auto id = Add("a.txt", "asked twice");
  auto first = std::async(std::launch::async, [&] { return Process(id); });
  // The first processing is now held inside its embedding call, so the four that follow start
  // while it is unfinished.
  model.server().Await(1, "/embeddings");
  std::vector<std::future<test::ApiAnswer>> later;
  for (int i = 0; i < 4; ++i) {
    later.push_back(std::async(std::launch::async, [&] { return Process(id); }));
  }
  // Some of the later calls may not have reached the engine yet; they then find the document
  // ready, which is the same answer.
  release.set_value();

  EXPECT_EQ(first.get().Ok()["status"], "ready");
  for (auto& answer : later) EXPECT_EQ(answer.get().Ok()["status"], "ready");
  // Five calls for one short text leave a single chunk, so the later ones added nothing.
  EXPECT_EQ(MUST(engine.Rows<KnowledgeChunk>().Count()), 1);
}

TEST_F(KnowledgeTest, OneContentUploadedAtOnceIsOneDocument) {
  const auto uploads = test::Concurrently(8, [&](size_t i) {
    return Upload(fmt::format("copy{}.txt", i), "the same content").Ok()["doc_id"].String();
  });
  const std::set<std::string> ids(uploads.begin(), uploads.end());
  // Eight file names but one content: all uploads must be given the same id, and the base must
  // count the document once.
  EXPECT_EQ(ids.size(), 1);
  EXPECT_EQ(MUST(engine.Rows<KnowledgeDocument>().Count()), 1);
  EXPECT_EQ(api.Get("/kb/bases/" + kb).Ok()["doc_count"], 1);
}

TEST_F(KnowledgeTest, ABaseDeletedBeforeAnUploadStoresTakesNothing) {
  // Keeps a copy from before the delete, such as a request holds that looked the base up just in
  // time.
  const auto base = MUST(engine.Rows<model::KnowledgeBase>().Where("kb_id = ?", kb).First());
  const std::string path = Document(Add("a.txt", "early")).file_path;
  api.Delete("/kb/bases/" + kb).Ok();
  // Calls the pipeline directly, since the upload route would already stop at its own lookup of
  // the deleted base.
  auto& pipeline = engine.Get<wiring::Knowledge>().pipeline;
  const auto stored = pipeline.UploadDocument(engine.ctx, base, "late.txt", "late");
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().Is(knowledge::kErrBaseGone));
  EXPECT_EQ(MUST(engine.Rows<KnowledgeDocument>().Unscoped().Count()), 0);
  // The earlier file's path gives the directory, which must be empty: neither the deleted base's
  // file nor the late one may stay on disk.
  EXPECT_THAT(MUST(os::ReadDirectory(os::DirName(path))), ::testing::IsEmpty());
}

TEST_F(KnowledgeTest, ADocumentOfMoreChunksThanTheBoundEndsInErrorWithoutAnyOfThem) {
  // A second document with one chunk, so that the counts at the end come to 1: clearing up after
  // the large one must leave its neighbour alone.
  Process(Add("a.md", "kept")).Ok();
  // A chunk for each paragraph: the first lot of them is stored before the bound is passed.
  std::string text;
  // 301 paragraphs against the 300 chunks that the fixture allows, so the last one passes the
  // bound.
  for (int i = 0; i < 301; ++i) text += fmt::format("{} {}\n\n", i, Repeat("x", 1000));
  const auto large = Add("b.md", text);
  const auto answer = Process(large);

  EXPECT_EQ(answer.code, 5000);
  EXPECT_THAT(answer.message,
              HasSubstr("document yields more than 300 chunks (knowledge.max_document_chunks)"));
  EXPECT_EQ(Document(large).status, "error");
  EXPECT_EQ(Document(large).chunk_count, 0);
  EXPECT_EQ(MUST(engine.Rows<KnowledgeChunk>().Unscoped().Count()), 1);
  EXPECT_EQ(api.Get("/kb/bases/" + kb).Ok()["chunk_count"], 1);
}

TEST_F(KnowledgeTest, DeletingABaseSparesFilesOutsideTheUploadDirectory) {
  const auto id = Add("a.txt", "content");
  const std::string path = Process(id).Ok()["file_path"].String();
  // The directory's name merely begins with "uploads", so a bare comparison of text prefixes could
  // take it for a directory of that name.
  const auto outside = engine.dir.Write("data/uploads-other/keep.txt", "keep");
  engine.Insert(KnowledgeDocument{.doc_id = "d", .kb_id = kb, .file_path = outside});
  // Without this the later check that the file is gone would also pass if it had never been
  // written.
  ASSERT_TRUE(os::Exists(path));

  api.Delete("/kb/bases/" + kb).Ok();
  EXPECT_FALSE(os::Exists(path));
  EXPECT_TRUE(os::Exists(outside));
  EXPECT_EQ(MUST(engine.Rows<KnowledgeDocument>().Unscoped().Count()), 0);
  EXPECT_EQ(MUST(engine.Rows<KnowledgeChunk>().Unscoped().Count()), 0);
}

TEST_F(KnowledgeTest, TheStartUpPassReclaimsRetriesAndGivesUp) {
  // No call asks for its processing, so only the pass at start-up can make it ready.
  const auto waiting = Add("a.txt", "never asked for");
  engine.Stop();
  // The rows go in while the engine is down, so that the pass at start-up meets them all. With the
  // clock 31 minutes on, this one has been embedding for longer than the 30m0s that its message
  // names.
  engine.Insert(KnowledgeDocument{.doc_id = "stuck", .kb_id = kb, .status = "embedding"});
  // Has neither a base nor a file, so its retry fails and takes the count from 2 to 3, at which it
  // ends as failed.
  engine.Insert(KnowledgeDocument{.doc_id = "lost", .status = "error", .retry_count = 2});
  // The 168 hours and the 31 minutes added below make the session a little over seven days old.
  engine.Insert(model::GuidedSession{.session_id = "s", .updated_at = engine.clock.Now() - 168h});
  engine.clock.Advance(31min);
  engine.Start();

  // The pass runs beside the test, so the test waits for two of its changes before it checks the
  // rest.
  ASSERT_TRUE(test::Eventually(
      [&] { return Document("lost").retry_count == 3 && Document(waiting).status == "ready"; }));
  EXPECT_EQ(Document("lost").status, "failed");
  EXPECT_EQ(Document("stuck").status, "error");
  EXPECT_THAT(Document("stuck").error_message, HasSubstr("30m0s"));
  EXPECT_EQ(MUST(engine.Rows<model::GuidedSession>().First()).status, "abandoned");
}

TEST_F(KnowledgeTest, AnEdgeDeliveryIsIngestedAsTextWhateverItsTitle) {
  EXPECT_EQ(Deliver({{"kb_id", kb}, {"title", "q3.pdf"}, {"clean_text", "sales"}})["chunk_count"],
            1);
  const auto row = MUST(engine.Rows<EdgeDocument>().First());
  EXPECT_EQ(row.status, "ingested");
  EXPECT_EQ(Document(row.kb_doc_id).status, "ready");
  // The .txt is added to the title, so the kind follows the delivered clean text and not the .pdf
  // in the title.
  EXPECT_EQ(Search("sales")[0]["doc_name"], "q3.pdf.txt");
}

TEST_F(KnowledgeTest, AFailedEdgeIntakeIsRetriedThreeTimes) {
  // Belongs to project 8, so the intake into it keeps failing. The base named late does not exist
  // at all until it is inserted after the first pass.
  engine.Insert(model::KnowledgeBase{.kb_id = "foreign", .company_id = "1", .project_id = "8"});
  // The delivery itself is accepted; that the intake failed shows only in the count of 0 chunks.
  EXPECT_EQ(Deliver({{"kb_id", "foreign"}, {"clean_text", "one"}})["chunk_count"], 0);
  EXPECT_EQ(Deliver({{"kb_id", "late"}, {"clean_text", "two"}})["chunk_count"], 0);
  const auto statuses = [&] {
    // Ordered by id, so the first word is the foreign delivery and the second the late one.
    return Join(MUST(engine.Rows<EdgeDocument>().Order("id").Pluck<std::string>("status")), " ");
  };

  // The first pass fails for both, the second takes in the late delivery, whose base exists by
  // then, and the third is the foreign one's last retry, after which it is failed.
  Maintain();
  EXPECT_EQ(statuses(), "stored stored");
  engine.Insert(model::KnowledgeBase{.kb_id = "late", .company_id = "1", .project_id = "7"});
  Maintain();
  EXPECT_EQ(statuses(), "stored ingested");
  Maintain();
  EXPECT_EQ(statuses(), "failed ingested");
}

// On a host of several projects, each project's company is the one that its grant names: a
// project whose signature names another company reaches nothing of that company's, in any way,
// while its own company's knowledge answers it.
TEST(KnowledgeOnAHost, AProjectReachesOnlyTheCompanyOfItsGrant) {
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider(test::TestEngine::AsHost)};
  // Project 7 is granted company 70 and project 8 company 80; the expectations below rest on these
  // pairs.
  for (const auto& [project, company] : {std::pair{"7", "70"}, std::pair{"8", "80"}}) {
    MUST(engine.Rows<model::ProjectGrant>()
             .Where("project_id = ?", project)
             .Update({{"company_id", company}}));
  }
  const auto as = [&](std::string_view project, uint64_t company) {
    return engine.api({.project_id = std::string(project), .company_id = company});
  };
  const auto base_of = [&](const test::ApiClient& caller, std::string_view company) {
    const Json body{
        {"name", "公司库"}, {"kb_type", "company"}, {"company_id", company}, {"is_shared", true}};
    return caller.Post("/kb/bases", body).Ok()["kb_id"].String();
  };
  const auto upload = [&](const test::ApiClient& caller, std::string_view kb,
                          std::string_view company) {
    http::MultipartBody form;
    form.AddField("kb_id", kb).AddField("company_id", company).AddField("project_id", "");
    return caller.Upload("/kb/documents/upload", form.AddFile("file", "p.txt", "plan of 70"));
  };
  const test::ApiClient seven = as("7", 70);
  const std::string kb = base_of(seven, "70");
  const std::string doc = upload(seven, kb, "70").Ok()["doc_id"].String();
  seven.Post("/kb/documents/" + doc + "/process").Ok();
  const Json search{{"query", "plan"}, {"company_id", "70"}};

  // Signs for project 8 but names company 70, against its grant of 80.
  const test::ApiClient intruder = as("8", 70);
  EXPECT_EQ(intruder.Get("/kb/bases?company_id=70&scope=company").Ok().size(), 0);
  EXPECT_EQ(intruder.Post("/kb/search", search).Ok().size(), 0);
  // All seven calls are made while the list is built, before the first answer is checked, with the
  // two deletes last.
  for (const test::ApiAnswer& answer :
       {intruder.Get("/kb/bases/" + kb), intruder.Get("/kb/documents?kb_id=" + kb),
        intruder.Get("/kb/documents/" + doc), upload(intruder, kb, "70"),
        intruder.Post("/kb/documents/" + doc + "/process"), intruder.Delete("/kb/documents/" + doc),
        intruder.Delete("/kb/bases/" + kb)}) {
    EXPECT_EQ(answer.code, 3000) << answer.Summary();
  }
  // The 70 does not count as verified, and the grant's 80 does not step in for it: the request is
  // treated as having no company.
  EXPECT_EQ(
      intruder.Post("/kb/bases", {{"name", "x"}, {"kb_type", "company"}, {"company_id", "70"}})
          .Summary(),
      "403 3000 请求未携带可信公司身份，拒绝创建公司级知识库");
  // A record of its own project is its grant's company's, whatever company the request names.
  EXPECT_EQ(
      intruder.Post("/kb/bases", {{"name", "p"}, {"kb_type", "project"}, {"company_id", "70"}})
          .Ok()["company_id"],
      "80");

  // The document is still there and ready, so the refused deletes and the refused processing
  // changed nothing.
  EXPECT_EQ(seven.Get("/kb/documents/" + doc).Ok()["status"], "ready");
  EXPECT_EQ(seven.Post("/kb/search", search).Ok()[0]["kb_id"], kb);
  const test::ApiClient eight = as("8", 80);
  const std::string own = base_of(eight, "80");
  // Only the company base is listed: the project base p, also labelled 80, is left out by
  // scope=company.
  EXPECT_THAT(test::Pluck(eight.Get("/kb/bases?company_id=80&scope=company").Ok(), "kb_id"),
              ::testing::ElementsAre(own));
}

}  // namespace

}  // namespace loom::corvane::handler
