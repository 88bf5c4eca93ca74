/*
 * Runs the embedding path from router to HTTP against a loopback server in the place of GLM. The
 * fixture sets no embedding key, only GLM's chat key and address, so each of its tests also
 * depends on the borrowing. The last test pins the hash positions of the local vectors.
 */
#include <gmock/gmock.h>

#include "corvane/llm/embedding/configured_router.h"
#include "corvane/llm/embedding/fallback_provider.h"
#include "testing/basics/assertions.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::llm {
namespace {

using ::testing::ElementsAre;

// The vector {1} goes out under the first index and {2} under the second.
Json Vectors(int first_index, int second_index) {
  return {{"data", Json::Array({{{"index", first_index}, {"embedding", Json::Array({1})}},
                                {{"index", second_index}, {"embedding", Json::Array({2})}}})}};
}

class EmbeddingTest : public ::testing::Test {
 protected:
  std::vector<Embedding> Embed() const {
    return MUST(router_.Embed(Context::Background(), texts_));
  }

  const std::vector<std::string> texts_{"green tea", "茶"};
  test::LoopbackServer server_;
  EmbeddingUsage usage_;
  // Declared last because it is built from the server's address and keeps a reference to `usage_`.
  const EmbeddingRouter router_ =
      NewEmbeddingRouter({}, {.glm = {.api_key = "glm-key", .base_url = server_.url()}}, usage_);
};

TEST_F(EmbeddingTest, BorrowsTheChatServiceAndRestoresTheInputOrder) {
  // Index 1 belongs to {1}, so {2} must come out first.
  server_.On("POST /embeddings", Vectors(1, 0));
  EXPECT_THAT(Embed(), ElementsAre(Embedding{2}, Embedding{1}));
  EXPECT_EQ(server_.Requests()[0].json,
            Json({{"model", "embedding-3"}, {"input", texts_}, {"dimensions", 1024}}));
  EXPECT_EQ(usage_.Stats()["provider:glm-embedding:calls"], 1);
  EXPECT_EQ(usage_.Stats()["estimated_input_tokens"], 3);
}

TEST_F(EmbeddingTest, FallsBackToLocalUnitVectors) {
  server_.Once("*", http::TextReply(401, "no"));
  // Index 0 twice leaves index 1 without a vector, so this reply fails as well.
  server_.Once("*", Vectors(0, 0));
  const auto vectors = Embed();
  EXPECT_EQ(Embed(), vectors);
  EXPECT_THAT(vectors, ElementsAre(TextToVector(texts_[0]), TextToVector(texts_[1])));
  for (const Embedding& vector : vectors) {
    EXPECT_EQ(vector.size(), 1024);
    EXPECT_NEAR(std::inner_product(vector.begin(), vector.end(), vector.begin(), 0.0), 1, 1e-5);
  }
  // Neither reply yielded usable vectors, so nothing was recorded.
  EXPECT_EQ(usage_.Stats()["calls"], 0);
}

TEST(TextToVectorTest, KeepsThePositionsOfStoredVectors) {
  constexpr uint64_t kHashOfAb = 0x089C4407B545986A;
  const Embedding vector = TextToVector("ab");
  // "ab" is one window of weight 1 and one word of weight 0.3, so the length before scaling is the
  // root of 1 + 0.09.
  EXPECT_FLOAT_EQ(vector[kHashOfAb % 1024], 1 / std::sqrt(1.09F));
  EXPECT_FLOAT_EQ(vector[(kHashOfAb + 0xABCDEF) % 1024], 0.3F / std::sqrt(1.09F));
  EXPECT_EQ(TextToVector("")[0], 1);
}

}  // namespace
}  // namespace loom::corvane::llm
