#include "skerrit/connector/uploader.h"

#include <future>

#include <gmock/gmock.h>

#include "base/crypto/digest.h"
#include "skerrit/connector/engine_url.h"
#include "testing/edge_node/edge_node_fixture.h"

namespace loom::skerrit::connector {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class UploaderTest : public test::EdgeNodeFixture {
 protected:
  const Context ctx_ = Context::Background();
  const std::string path_ = dir_.Write("docs/a.txt", "raw bytes");
};

TEST(EngineUrlTest, JoinsWithOneSlash) {
  EXPECT_EQ(SocketUrl({.base_url = "wss://e:1/p/"}), "wss://e:1/p/ws/edge");
  EXPECT_EQ(SocketUrl({.base_url = "ws://e", .ws_endpoint = "link"}), "ws://e/link");
  EXPECT_EQ(HttpUrl({.base_url = "wss://e:1/p/"}, "/x"), "https://e:1/p/x");
  EXPECT_EQ(HttpUrl({.base_url = "https://e"}, "/x"), "https://e/x");
}

TEST_F(UploaderTest, SendsTheFileOnlyWithItsOwnText) {
  const model::LocalKBMeta meta{.title = "a", .content = "clean"};
  const std::string hash = crypto::Sha256Hex("raw bytes");
  const auto result = MUST(uploader_.UploadDocument(ctx_, meta, path_, hash));
  EXPECT_EQ(std::tie(result.server_doc_id, result.chunk_count), std::tuple("edgedoc-1", 3));
  EXPECT_EQ(engine_.Requests()[0].headers.Get("Authorization"), "Bearer secret");
  EXPECT_THAT(engine_.Requests()[0].body,
              AllOf(HasSubstr("raw bytes"), HasSubstr(hash), HasSubstr(R"("kb_id":"")")));

  dir_.Write("docs/a.txt", "new bytes");
  for (const std::string& path : {path_, dir_.Path("docs/gone.txt")}) {
    ASSERT_OK(uploader_.UploadDocument(ctx_, meta, path, hash));
    EXPECT_THAT(engine_.Requests().back().body,
                AllOf(Not(HasSubstr("filename=")), HasSubstr(crypto::Sha256Hex("clean"))));
  }
}

TEST_F(UploaderTest, OnlyAnAcceptanceIsASuccess) {
  config_.upload.max_retries = -1;
  const std::pair<http::Reply, const char*> cases[] = {
      {http::TextReply(200, "<html>log in</html>"), "upload answer is not a JSON object"},
      {http::EmptyReply(204), "upload answer is not a JSON object"},
      {http::EnvelopeReply(200, 5000, "disk full"), "upload rejected with code 5000: disk full"},
      {http::EmptyReply(503), "upload failed with status 503"},
  };
  for (const auto& [reply, error] : cases) {
    engine_.Once(kUpload, reply);
    EXPECT_EQ(test::ErrorText(uploader_.UploadFile(ctx_, path_)), error);
  }
}

TEST_F(UploaderTest, RetriesAllButRefusals) {
  config_.upload.max_retries = 2;
  engine_.Once(kUpload, http::EmptyReply(401));
  EXPECT_EQ(test::ErrorText(uploader_.UploadFile(ctx_, path_)), "upload failed with status 401");

  engine_.On(kUpload, http::EmptyReply(503));
  auto upload = std::async([&] { return uploader_.UploadFile(ctx_, path_); });
  for (const Duration pause : {2s, 4s}) {
    ASSERT_TRUE(clock_.AwaitTimers());
    clock_.Advance(pause);
  }
  EXPECT_EQ(test::ErrorText(upload.get()), "upload failed with status 503");
  EXPECT_EQ(engine_.Requests().size(), 4u);
}

}  // namespace
}  // namespace loom::skerrit::connector
