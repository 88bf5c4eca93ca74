/*
 * Tests backups end to end, through the API, with a real database, real files and real git
 * repositories. A typical test makes a backup, changes or breaks something, restores, and then
 * looks at rows and files, not just at the answer. The cases cover the three kinds of backup, the
 * full one that joins them, and what must be left untouched when a run or a restore fails.
 */
#include <filesystem>

#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/run.h"
#include "corvane/model/backup.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/project_config.h"
#include "corvane/model/project_grant.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using model::KnowledgeBase, model::KnowledgeDocument;
using test::ApiAnswer;
using ::testing::StartsWith;

// Wraps an engine that works as project 7. The helpers take a record as the API answered it and
// use its id or file path, so a test can pass the result of a run straight on to a restore or a
// check.
class BackupTest : public ::testing::Test {
 protected:
  ApiAnswer RunBackup(std::string_view type) const {
    return engine.api().Post("/backup/run", {{"backup_type", type}});
  }
  ApiAnswer Restore(const Json& record) const {
    return engine.api().Post(fmt::format("/backup/{}/restore", record["id"]));
  }
  // Ok() demands that the check itself succeeds; a damaged file is a successful answer whose
  // "valid" is false.
  bool IsValid(const Json& record) const {
    return engine.api().Post(fmt::format("/backup/verify/{}", record["id"])).Ok()["valid"].Bool();
  }
  // Newest first, so the latest run is at the front.
  Json Statuses() const { return test::Pluck(engine.api().Get("/backup/history").Ok(), "status"); }
  std::string Content(const Json& file) const {
    return engine.dir.Read(file["file_path"].String());
  }

  // Leaves a mark in the database that a restore of an earlier dump would undo.
  void RenameProject(std::string_view name) const {
    MUST(engine.Rows<model::ProjectConfig>().Where("TRUE").Update({{"project_name", name}}));
  }
  std::string ProjectName() const {
    return MUST(engine.Rows<model::ProjectConfig>().First()).project_name;
  }

  // Adds a document to the base "kb", which the first call creates and later calls reuse. The
  // running number is both its doc_id and the name of its file under files/. Without content, the
  // path leads to no file, as for a document whose file was lost.
  void AddDocument(std::string name, std::optional<std::string> content,
                   std::string status = "ready") {
    KnowledgeBase base{
        .kb_id = "kb", .name = "资料", .kb_type = "project", .company_id = "1", .project_id = "7"};
    MUST(engine.db.CreateIfAbsent(engine.ctx, base));
    const std::string id = std::to_string(++documents);
    engine.Insert(
        KnowledgeDocument{.doc_id = id,
                          .kb_id = "kb",
                          .company_id = "1",
                          .file_name = std::move(name),
                          .file_path = content ? engine.dir.Write("files/" + id, *content) : "gone",
                          .status = std::move(status)});
  }
  // Restored documents live in a new base, so whatever is not in "kb" came from the restore.
  // Sorting by id keeps the order in which they were inserted, on which the tests' indexes rely.
  std::vector<KnowledgeDocument> RestoredDocuments() const {
    return MUST(engine.Rows<KnowledgeDocument>().Where("kb_id <> 'kb'").Order("id").Find());
  }

  test::TestEngine engine;
  int documents = 0;
};

TEST_F(BackupTest, ADumpComesBackUnderALiveEngineWhoseRoleDoesNotOwnTheVectorExtension) {
  const test::TestDatabase own;
  const std::string& role = own.address().name;
  for (const std::string& sql :
       {"CREATE ROLE " + role + " LOGIN", std::string("CREATE EXTENSION vector"),
        fmt::format("ALTER DATABASE {0} OWNER TO {0}", role)}) {
    MUST(own.Exec(engine.ctx, sql));
  }
  engine.config.database.name = engine.config.database.user = role;
  // Reconnects the engine as the new role, to the new database.
  engine.Restart();
  const auto project = own.From<model::ProjectConfig>(engine.ctx).Where("TRUE");

  const Json record = RunBackup("database").Ok();
  EXPECT_EQ(record["checksum"], crypto::Sha256Hex(Content(record)));
  RunBackup("knowledge_base").Ok();
  // Made after the dump, so the restore has to undo it.
  MUST(project.Update({{"project_name", "改过"}}));

  EXPECT_EQ(Restore(record).Ok()["message"], "还原成功");
  EXPECT_EQ(MUST(project.First()).project_name, "测试项目");
  EXPECT_EQ(RunBackup("weekly").Summary(), "500 5000 不支持的备份类型: weekly");
  // The history survives the restore: both backups are still completed, although the dump was
  // taken before the second one existed and before its own record was finished.
  EXPECT_EQ(Statuses(), Json::Array({"failed", "completed", "completed"}));
  // The database is a local of this test and goes before the fixture's engine does, so the engine
  // must let go of it first.
  engine.Stop();
}

// A dump holds every project's rows: nobody but the engine reads it, nor lists where it lies.
TEST_F(BackupTest, ADumpAndTheFolderOfBackupsAreTheEnginesAlone) {
  const Json record = RunBackup("database").Ok();
  const std::string dump = engine.dir.Path(record["file_path"].String());
  // Read and write for the owner alone on the file, and an owner-only folder around it.
  EXPECT_EQ(MUST(os::Stat(dump)).mode, 0600);
  EXPECT_EQ(MUST(os::Stat(os::DirName(dump))).mode, 0700);
}

TEST_F(BackupTest, ARestoreThatFailsOrWouldHitOtherProjectsChangesNothing) {
  const Json record = RunBackup("database").Ok();
  RenameProject("改过");
  // The view depends on the agents table, so the restore cannot replace that table and fails. The
  // name must still be the changed one, which shows that nothing was half applied.
  MUST(engine.db.Exec(engine.ctx, "CREATE VIEW in_the_way AS SELECT id FROM agents"));
  EXPECT_THAT(Restore(record).message, StartsWith("pg_restore 执行失败: "));
  EXPECT_EQ(ProjectName(), "改过");

  test::TestEngine::AsHost(engine.config);
  // Two granted projects make this a shared host, where a whole dump would overwrite the other
  // project's rows too.
  for (const char* project : {"7", "8"}) engine.Insert(model::ProjectGrant{.project_id = project});
  engine.Restart();
  EXPECT_EQ(Restore(record).Summary(), "403 3000 多项目宿主模式下不支持整库还原");
  const test::ApiClient other = engine.api({.project_id = "8"});
  // The backup exists but belongs to project 7, so project 8 is told that there is none.
  EXPECT_EQ(other.Delete("/backup/1").Summary(), "404 4000 备份记录不存在");
  // Naming another project in the body is refused and does not switch to it.
  EXPECT_EQ(other.Post("/backup/run", {{"project_id", 7}}).code, 3000);
}

TEST_F(BackupTest, DocumentsComeBackInANewBase) {
  // The length is explicit because the bytes contain a NUL: 9 for the header line and 4 after it.
  const std::string pdf("%PDF-1.4\n\xff\xfe\0\x80", 13);
  // A name with a Windows-style path that climbs out of its folder; only its last part may be used
  // for the restored file.
  AddDocument(R"(..\..\notes.txt)", "笔记", "needs_review");
  // 150,000 bytes, as the character takes 3 in UTF-8, so the backup will cut it. Its last part is
  // again notes.txt, so it must not overwrite the first document.
  AddDocument("a/notes.txt", Repeat("长", 50'000), "processing");
  AddDocument(Repeat("名", 80) + ".pdf", pdf);
  AddDocument("lost.txt", std::nullopt);
  // A binary document is cut as a text is.
  const std::string binary = Repeat(std::string("\x89PNG\0\xff", 6), 50'000);
  AddDocument("big.png", binary);

  const Json record = RunBackup("knowledge_base").Ok();
  const Json exported = MUST(Json::Parse(Content(record)));
  // The first 100,000 bytes in base64: 33,334 groups of 3, the last one padded, at 4 characters
  // each make 133,336. Index 4 also shows that the lost document before it still has an entry.
  EXPECT_EQ(exported["entries"][4]["content_base64"].String().size(), 133'336);
  EXPECT_EQ(exported["entries"][4]["content_truncated"], true);
  const Json result = Restore(record).Ok();
  // Of five documents the lost one is skipped, and the long text and the picture come back cut.
  EXPECT_EQ(result["docs_count"], 4);
  EXPECT_EQ(result["skipped_docs"], 1);
  EXPECT_EQ(result["truncated_docs"], 2);
  EXPECT_EQ(MUST(engine.Rows<KnowledgeBase>().Where("kb_id <> 'kb'").First()).doc_count, 4);

  const auto restored = RestoredDocuments();
  ASSERT_EQ(restored.size(), 4);
  EXPECT_EQ(restored[0].file_path, engine.dir.Path("data/backups/restore/kb_7/notes.txt"));
  // The old status is not simply copied: needs_review comes back as uploaded, and the cut document
  // that was processing as error.
  EXPECT_EQ(restored[0].status, "uploaded");
  EXPECT_EQ(restored[1].status, "error");
  // The name is shortened but keeps its ending: 65 characters of 3 bytes and ".pdf" make 199
  // bytes, and one more character would make 202.
  EXPECT_EQ(restored[2].file_name, Repeat("名", 65) + ".pdf");
  EXPECT_EQ(engine.dir.Read(restored[0].file_path), "笔记");
  // The cut falls between characters: 33,333 of them are 99,999 bytes, and a limit of 100,000
  // would split the next one.
  EXPECT_EQ(engine.dir.Read(restored[1].file_path), Repeat("长", 33'333));
  EXPECT_EQ(engine.dir.Read(restored[2].file_path), pdf);
  // Compared inside EXPECT_TRUE, so a mismatch does not print 100,000 bytes of binary.
  EXPECT_TRUE(engine.dir.Read(restored[3].file_path) == binary.substr(0, 100'000));

  // Deleted, the restored base takes its files with it, and leaves others' where they are.
  EXPECT_EQ(engine.api().Delete("/kb/bases/" + restored[0].kb_id).message, "删除成功");
  for (const KnowledgeDocument& document : restored) {
    EXPECT_FALSE(engine.dir.Exists(document.file_path)) << document.file_path;
  }
  // The file of the original document, which the restore had only copied.
  EXPECT_EQ(engine.dir.Read("files/1"), "笔记");
}

TEST_F(BackupTest, AKnowledgeRestoreIsAllOrNothing) {
  EXPECT_THAT(Restore(RunBackup("knowledge_base").Ok()).message,
              StartsWith("还原知识库失败：备份内容为空"));
  AddDocument("good.txt", "a");
  // A name that is nothing but a step upwards leaves no file name to use, so the restore fails,
  // although the document before it is good.
  AddDocument("..", "b");
  EXPECT_EQ(Restore(RunBackup("knowledge_base").Ok()).message,
            R"(还原文档失败: 非法备份文档名: "..")");
  // Only the original base is left, and the good document has neither a row nor a file from the
  // attempt.
  EXPECT_EQ(MUST(engine.Rows<KnowledgeBase>().Count()), 1);
  EXPECT_TRUE(RestoredDocuments().empty());
  EXPECT_FALSE(engine.dir.Exists("data/backups/restore/kb_7/good.txt"));

  // An ownerless document could never be found again, so nothing of the backup comes back.
  engine.Insert(KnowledgeBase{.kb_id = "orphan", .name = "无主", .project_id = "7"});
  // Neither this document nor its base names a company.
  engine.Insert(KnowledgeDocument{.doc_id = "o",
                                  .kb_id = "orphan",
                                  .file_name = "o.txt",
                                  .file_path = engine.dir.Write("files/o", "o")});
  EXPECT_EQ(
      Restore(RunBackup("knowledge_base").Ok()).message,
      R"(还原知识库失败：备份条目缺少归属元信息 company_id（库="无主" 文档="o.txt"），还原后将无法被分层检索命中，拒绝落库)");
  // Just the two bases and three documents that the test itself added.
  EXPECT_EQ(MUST(engine.Rows<KnowledgeBase>().Count()), 2);
  EXPECT_EQ(MUST(engine.Rows<KnowledgeDocument>().Count()), 3);
}

TEST_F(BackupTest, AFullBackupIsItsThreePartsOrNothingAndStandsForThemByItsManifest) {
  // An empty type means a full backup. There is no git repository here yet, so the code part
  // fails, and one failed part of three fails the whole.
  EXPECT_THAT(RunBackup("").Summary(), StartsWith("500 5000 全量备份不完整：1/3 段失败"));
  // The parts that were made go with it: no record names them, so nothing would count or delete
  // them, and each try would keep another copy.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(engine.dir.Path("data/backups"))) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
  // The failed run still has its record, the first one, but no file to check or to restore.
  EXPECT_EQ(engine.api().Post("/backup/verify/1").message, "备份文件路径为空");
  EXPECT_EQ(Restore({{"id", 1}}).message, "备份未完成，无法还原 (status=failed)");

  engine.dir.Write("main.c", "int main;");
  // The author is given on the command line, so the commit does not depend on a git configuration
  // on the machine.
  ASSERT_OK(
      os::Run(engine.ctx,
              {"sh",
               {"-c",
                "git init && git add main.c && git -c user.name=t -c user.email=t@t commit -m m"}})
          .outcome);
  // Code is restored as a clone in a folder of its own, not over the working directory.
  const std::string clone = Restore(RunBackup("code_repo").Ok()).Ok()["target_dir"].String();
  EXPECT_EQ(engine.dir.Read(clone + "/main.c"), "int main;");

  const Json full = RunBackup("full").Ok();
  const Json segments = Json::ParseOrNull(Content(full))["segments"];
  EXPECT_EQ(test::Pluck(segments, "type"),
            Json::Array({"database", "code_repo", "knowledge_base"}));
  // A full backup is not restored in one go; its manifest only names the parts.
  EXPECT_THAT(Restore(full).message, StartsWith("全量备份由"));
  EXPECT_TRUE(IsValid(full));
  // Only the manifest is hashed, and only the manifest is deleted.
  MUST(os::AppendFile(segments[1]["file_path"].String(), "x"));
  EXPECT_TRUE(IsValid(full));
  // A single added blank changes the checksum.
  MUST(os::AppendFile(full["file_path"].String(), " "));
  EXPECT_FALSE(IsValid(full));

  EXPECT_EQ(engine.api().Delete(fmt::format("/backup/{}", full["id"])).message, "备份已删除");
  EXPECT_FALSE(engine.dir.Exists(full["file_path"].String()));
  // The part files outlive the manifest that named them.
  for (const Json& part : segments.items()) {
    EXPECT_TRUE(engine.dir.Exists(part["file_path"].String())) << part.Encode();
  }
  // What remains is the code backup and the first failed run; the parts of the full backup have no
  // records of their own.
  EXPECT_EQ(Statuses(), Json::Array({"completed", "failed"}));
}

TEST_F(BackupTest, ACodeBackupTakesOnlyTheRepositoryWhoseTopIsTheWorkingDirectory) {
  engine.dir.Write("sub/main.c", "int main;");
  ASSERT_OK(os::Run(engine.ctx, {"sh",
                                 {"-c",
                                  "git init && git add sub/main.c && "
                                  "git -c user.name=t -c user.email=t@t commit -m m"}})
                .outcome);
  {
    // As an engine whose data folder lies inside a checkout of someone else's code.
    const std::filesystem::path top = std::filesystem::current_path();
    // The working directory belongs to the whole process, the engine included, so it is set back
    // before the answer is checked.
    std::filesystem::current_path(engine.dir.Path("sub"));
    const ApiAnswer refused = RunBackup("code_repo");
    std::filesystem::current_path(top);
    EXPECT_THAT(refused.Summary(),
                StartsWith("500 5000 当前目录不是 git 仓库，无法执行代码备份: "));
  }
  // The refusal comes without leaving a file behind.
  EXPECT_TRUE(MUST(os::ReadDirectory(engine.dir.Path("data/backups"))).empty());

  // The same repository is accepted once the working directory is its top.
  const std::string clone = Restore(RunBackup("code_repo").Ok()).Ok()["target_dir"].String();
  EXPECT_EQ(engine.dir.Read(clone + "/sub/main.c"), "int main;");
}

TEST_F(BackupTest, ARunWhoseRecordCannotBeCompletedIsNoSuccess) {
  MUST(engine.db.Exec(engine.ctx, R"(CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql
                                     AS $$ BEGIN RAISE EXCEPTION 'disk full'; END $$)"));
  // Lets the record be inserted but refuses every update, so the backup can be made and its
  // completion cannot be written.
  MUST(engine.db.Exec(engine.ctx,
                      "CREATE TRIGGER jam BEFORE UPDATE ON backup_records "
                      "FOR EACH ROW EXECUTE FUNCTION refuse()"));
  const ApiAnswer run = RunBackup("knowledge_base");
  EXPECT_EQ(run.code, 5000);
  // The run must report this and not claim success for a backup whose record never became
  // completed.
  EXPECT_THAT(run.message, ::testing::HasSubstr("failed to update backup record"));
}

TEST_F(BackupTest, SettingsAreStoredAndTheFeatureSwitchGuardsTheWrites) {
  const test::ApiClient api = engine.api();
  // Nothing is stored yet, so this is the default.
  EXPECT_EQ(api.Get("/backup/config").Ok()["enabled"], true);
  // The first change names one field, and the others are stored with their defaults.
  EXPECT_EQ(api.Put("/backup/config", {{"enabled", false}}).Ok()["cron_expr"], "0 3 * * *");
  const Json saved = api.Put("/backup/config", {{"retention_days", 7}}).Ok();
  // The second change leaves out "enabled", which keeps its stored false and does not fall back to
  // the default.
  EXPECT_EQ(saved["enabled"], false);
  EXPECT_EQ(api.Get("/backup/config").Ok()["retention_days"], 7);
  // A run without a body is an invalid request, whereas an empty type in a body means a full
  // backup.
  EXPECT_EQ(api.Post("/backup/run").code, 1000);
  EXPECT_EQ(api.Get("/backup/-1").message, "备份ID格式无效");

  const Json record = RunBackup("knowledge_base").Ok();
  // Switches off the feature, which is separate from the "enabled" in the backup settings: the run
  // above went through with that set to false.
  api.Put("/features/backup", {{"project_id", 7}, {"enabled", false}}).Ok();
  EXPECT_EQ(RunBackup("database").Summary(), "403 3000 备份系统功能未开启，请先在功能开关中启用");
  EXPECT_EQ(Restore(record).code, 3000);
  // Checking a backup only reads, and still works with the feature off.
  EXPECT_TRUE(IsValid(record));
}

}  // namespace
}  // namespace loom::corvane::handler
