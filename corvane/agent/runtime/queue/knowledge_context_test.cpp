/*
 * Runs KnowledgeContext against a test database holding three bases: one of the task's project,
 * one without a project and one of another project. A stub embedding provider gives chunks and
 * queries the same vector, so similarity favours no chunk, and only the project filter and the hit
 * limit decide what comes back. The captured log tells a failed embedding from a lookup that had
 * no base to search.
 */
#include "corvane/agent/runtime/queue/knowledge_context.h"

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/repository/knowledge.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Gives every text the same vector, and fails for the text "unreachable".
class SameVector final : public llm::EmbeddingProvider {
 public:
  int Dim() const override { return llm::kEmbeddingDim; }
  Result<std::vector<llm::Embedding>> Embed(const Context& /*ctx*/,
                                            std::span<const std::string> texts) const override {
    // The lookup embeds one text at a time, so a task's description can trigger this failure by
    // itself.
    if (texts.size() == 1 && texts[0] == "unreachable") return Error("embedding service down");
    return std::vector<llm::Embedding>(texts.size(), Vector());
  }
  std::string Name() const override { return "same"; }

  static llm::Embedding Vector() {
    llm::Embedding vector(llm::kEmbeddingDim);
    vector[0] = 1;
    return vector;
  }
};

class KnowledgeContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seven chunks are more than the five hits a lookup returns, so this base alone can fill the
    // limit.
    AddBase("own", "7", 7);
    AddBase("shared", "", 1);
    AddBase("foreign", "8", 1);
  }

  // A base with one document and `chunks` chunks, each saying which base it is in.
  void AddBase(const std::string& kb_id, const std::string& project_id, int chunks) {
    model::KnowledgeBase base{.kb_id = kb_id, .company_id = "acme", .project_id = project_id};
    ASSERT_OK(store_.CreateKnowledgeBase(ctx_, base));
    model::KnowledgeDocument document{.doc_id = kb_id, .kb_id = kb_id, .md5 = kb_id};
    ASSERT_OK(store_.CreateDocument(ctx_, document));
    for (int i = 0; i < chunks; ++i) {
      model::KnowledgeChunk chunk{.chunk_id = fmt::format("{}:{}", kb_id, i),
                                  .kb_id = kb_id,
                                  .company_id = "acme",
                                  .doc_id = kb_id,
                                  .doc_name = kb_id + ".md",
                                  .chunk_index = i,
                                  .content = "fact of " + kb_id};
      ASSERT_OK(store_.CreateChunkWithVector(ctx_, chunk, SameVector::Vector()));
    }
  }

  std::string ContextFor(std::string kb_ids, std::string description = "launch plan") const {
    // Project "7" makes "own" the task's own base and "foreign" another project's.
    return context_(ctx_, {.task_id = "t1",
                           .project_id = "7",
                           .title = "title",
                           .description = std::move(description),
                           .kb_ids = std::move(kb_ids)});
  }

  const Context ctx_ = Context::Background();
  const test::LogCapture logs_;
  const test::EngineDatabase db_;
  const repository::KnowledgeRepository store_{db_};
  // Declared before context_, which keeps a reference to this router and so must be destroyed
  // first.
  const llm::EmbeddingRouter embeddings_{{std::make_shared<SameVector>()}};
  const KnowledgeContext context_{db_, embeddings_};
};

TEST_F(KnowledgeContextTest, ReadsTheTasksOwnAndSharedBasesButNoOtherProjects) {
  const std::string text = ContextFor(R"(["own","shared","foreign"])");
  EXPECT_THAT(text, StartsWith("相关项目知识：\n- ["));
  // The heading and five hits: own and shared hold 7 + 1 = 8 chunks, and the limit cuts them to 5.
  EXPECT_EQ(Split(text, "\n").size(), 1 + 5);
  // Shared has a single chunk, so at least four of the five hits are from own, whichever way the
  // ties fall.
  EXPECT_THAT(text, HasSubstr("\n- [own.md] fact of own"));
  EXPECT_THAT(text, Not(HasSubstr("foreign")));

  EXPECT_EQ(ContextFor(R"(["shared"])"), "相关项目知识：\n- [shared.md] fact of shared");
  EXPECT_EQ(ContextFor(R"(["foreign"])"), "");
  EXPECT_EQ(logs_.Count("kb context: embed failed"), 0);
}

TEST_F(KnowledgeContextTest, GivesNothingForNoBasesOrAFailedEmbedding) {
  // No text, an empty list, text that is not JSON, an object in place of a list, and a base that
  // does not exist: each leaves no base, so the lookup ends before it embeds.
  for (const std::string kb_ids : {"", "[]", "own", R"({"kb":"own"})", R"(["missing"])"}) {
    EXPECT_EQ(ContextFor(kb_ids), "") << kb_ids;
  }
  EXPECT_EQ(logs_.Count("kb context: embed failed"), 0);

  // The description is taken ahead of the title, so this text is what reaches the provider.
  EXPECT_EQ(ContextFor(R"(["own"])", "unreachable"), "");
  EXPECT_EQ(logs_.Find("kb context: embed failed").value().fields["task_id"], "t1");
  EXPECT_EQ(logs_.Count("kb context: embed failed"), 1);
}

}  // namespace
}  // namespace loom::corvane::agent
