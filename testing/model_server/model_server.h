#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corvane/config/config.h"
#include "testing/loopback/loopback_server.h"
#include "testing/model_server/model_reply.h"

namespace loom::test {

inline constexpr auto kModelKey = "test-model-key";

// A scripted chat and embedding service. Thread-safe.
//
//   ModelServer model;
//   TestEngine engine(model.AsProvider());
//   model.Next(ModelReply().Calling("list_files"));
//   model.When("会议记录", R"({"title": "周会"})");
//   ...
//   EXPECT_THAT(model.Prompt(1), HasSubstr("a.txt"));
//
// A call gets the oldest unused Next, else the newest When that matches, else Always ("ok" at
// first). Health checks always pass. Embeddings equal the engine's local ones, so similar texts are
// near each other; script anything else on `server()`.
class ModelServer {
 public:
  using Configure = std::function<void(corvane::config::Config&)>;

  ModelServer();

  // Makes this the DeepSeek provider, and thereby the embedding service; then applies `also`.
  Configure AsProvider(Configure also = {}) const;
  // Makes this any one provider: `glm.Serve(config.llm.glm)`.
  void Serve(corvane::config::LLMProviderConfig& provider) const;

  void Next(ModelReply reply);
  // For calls whose messages contain `text`.
  void When(std::string text, ModelReply reply);
  void Always(ModelReply reply);

  // The chat calls so far, without health checks.
  std::vector<SeenRequest> Calls() const;
  // Waits for the call with this index, counted from 0.
  SeenRequest Call(size_t index = 0) const;
  // The contents of that call's messages, each followed by a line break.
  std::string Prompt(size_t index = 0) const;

  LoopbackServer& server() { return server_; }

 private:
  ModelReply ReplyTo(const std::string& prompt);

  std::mutex mutex_;
  std::deque<ModelReply> next_;
  std::vector<std::pair<std::string, ModelReply>> rules_;  // Oldest first.
  ModelReply standing_ = "ok";
  LoopbackServer server_;
};

}  // namespace loom::test
