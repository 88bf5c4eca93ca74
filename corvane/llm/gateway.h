#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/llm/answer.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/chat.h"
#include "corvane/llm/direct_call.h"
#include "corvane/llm/json_cut.h"
#include "corvane/llm/paced_counter.h"

namespace loom::corvane::llm {

class Router;

// How a call is billed. `{"report_generate"}` is all that most callers need.
struct Bill {
  // Names the calling feature in the billing row.
  std::string purpose;
  // Absent: the project of the context. A call without a project is counted, not billed.
  std::optional<Payer> payer;
  // The text from which missing usage is estimated. Absent: the contents of all messages.
  std::optional<std::string> prompt;
  // The agent runtime's calls go by CtxProjectID, and those without one are counted apart.
  bool agent_call = false;
  // The estimate of the prompt, for a caller whose prompt is long and goes to the model without
  // a copy kept for the bill; it holds over `prompt`.
  std::optional<int64_t> prompt_tokens;
};

inline Bill AgentBill(std::string purpose, std::optional<std::string> prompt = {}) {
  return {.purpose = std::move(purpose), .prompt = std::move(prompt), .agent_call = true};
}

struct UnbilledCalls {
  int64_t unattributed = 0;
  int64_t unattributed_agent = 0;
  int64_t cross_project = 0;  // Billed, but to another project than the one worked on.
};

// What features call a model through: it streams, collects and bills in one step. Every call that
// started is billed, also one that broke off or was cancelled. Thread-safe.
//
//   const auto text = TRY(llm_.Ask(ctx, {"report_generate"},
//                                  {.messages = {SystemMessage(rules), UserMessage(question)},
//                                   .task_type = TaskType::kComplexReasoning}));
class Gateway {
 public:
  Gateway(Router& router, DirectLLMRecorder& recorder) : router_(router), recorder_(recorder) {}

  // Whether there is any provider to ask.
  bool IsConfigured() const;

  // Fails only when the call did not start; a later failure is the answer's `outcome`.
  Result<Answer> Call(const Context& ctx, const Bill& bill, ChatRequest request,
                      const ChunkSink& on_chunk = {});

  // The answer's text, or either failure.
  Result<std::string> Ask(const Context& ctx, const Bill& bill, ChatRequest request);

  // Ask, ExtractJson and decode.
  template <typename T>
  Result<T> AskJson(const Context& ctx, const Bill& bill, ChatRequest request) {
    return json::Decode<T>(ExtractJson(TRY(Ask(ctx, bill, std::move(request)))));
  }

  // For callers that read a stream of `router()` themselves. `bill.prompt` is not looked at.
  void Record(const Context& ctx, const Bill& bill, const Consumption& consumed);

  // Counts and logs work on another project than the one that the context bills. Changes nothing.
  void ObserveCrossProjectAttribution(const Context& ctx, std::string_view purpose,
                                      std::string_view target_project_id);

  UnbilledCalls Counters() const;

  Router& router() const { return router_; }

 private:
  void CountUnattributedAgentCall(const std::string& purpose);

  Router& router_;
  DirectLLMRecorder& recorder_;

  std::atomic<int64_t> unattributed_ = 0;
  std::atomic<int64_t> unattributed_agent_ = 0;
  PacedCounter cross_project_{"cross_project_attribution"};
  std::mutex warned_mutex_;
  std::set<std::string> warned_purposes_;
};

}  // namespace loom::corvane::llm
