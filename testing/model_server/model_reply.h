#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "corvane/llm/chat.h"
#include "testing/loopback/loopback_server.h"

namespace loom::test {

// What the scripted model answers to one call. A plain text converts.
//
//   ModelReply("让我看看").Calling("read_file", {{"path", "a.txt"}}).WithUsage({1000, 50})
class ModelReply {
 public:
  // NOLINTBEGIN(google-explicit-constructor): scripts read best without the wrapper's name.
  ModelReply(std::string text = {}) { deltas_.push_back(std::move(text)); }
  ModelReply(const char* text) : ModelReply(std::string(text)) {}
  // NOLINTEND(google-explicit-constructor)

  // The text in these pieces.
  static ModelReply Deltas(std::vector<std::string> pieces);
  // The call does not start.
  static ModelReply Refusal(int status, std::string body = "refused");

  ModelReply WithReasoning(std::string text) &&;
  // Adds the tool call "call_<n>", counted from 1. Its arguments arrive in two fragments.
  ModelReply Calling(std::string tool, const Json& arguments = Json::Object()) &&;
  ModelReply FinishedBy(std::string reason) &&;
  // Otherwise 100 prompt and 20 completion tokens are reported.
  ModelReply WithUsage(std::optional<corvane::llm::Usage> usage) &&;
  ModelReply WithoutUsage() && { return std::move(*this).WithUsage(std::nullopt); }
  // After the deltas the body ends without a finish reason, or stays silent until the client
  // leaves.
  ModelReply ThenBreak() &&;
  ModelReply ThenHang() &&;

  // As a chat-completions service would send it.
  Answer ToAnswer() const;

 private:
  enum class Ending { kFinish, kBreak, kHang };

  std::vector<std::string> DeltaEvents() const;

  std::vector<std::string> deltas_;
  std::string reasoning_;
  std::vector<corvane::llm::FunctionCall> calls_;
  std::string finish_reason_;
  std::optional<corvane::llm::Usage> usage_{{.prompt_tokens = 100, .completion_tokens = 20}};
  Ending ending_ = Ending::kFinish;
  std::optional<int> refusal_status_;
};

}  // namespace loom::test
