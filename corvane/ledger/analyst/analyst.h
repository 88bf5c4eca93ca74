#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::ledger {

struct GenerateSQLOptions {
  uint64_t project_id = 0;
  std::string prompt;
  std::vector<llm::Message> history;  // Earlier turns of the conversation.
};

// What a model wrote as a chart option. A refused option is kept beside the refusal.
struct ChartOption {
  std::string option;
  Result<void> outcome;  // Why the option is not JSON, or why the model broke off.
};

// Has a model write queries, charts and pages for a project's dashboard. Nothing that it writes is
// checked for safety here. Every call that starts is billed, however it ends. Thread-safe.
class Analyst {
 public:
  using TextSink = std::function<void(std::string_view piece)>;

  explicit Analyst(llm::Gateway& llm) : llm_(llm) {}

  // These two fail only when the stream does not start; a later failure is the answer's `outcome`.
  Result<llm::Answer> GenerateSQLStream(const Context& ctx, const GenerateSQLOptions& options,
                                        const TextSink& on_text) const;
  Result<llm::Answer> GenerateHTMLStream(const Context& ctx, uint64_t project_id,
                                         const std::string& prompt, const TextSink& on_text) const;

  // An ECharts option for the rows, as JSON text. Fails only when the model's answer does not
  // start. Billed to the context's project.
  Result<ChartOption> GenerateChartOption(const Context& ctx, const std::string& prompt,
                                          const std::vector<JsonMap>& rows) const;

 private:
  Result<llm::Answer> StreamCode(const Context& ctx, const char* purpose, const std::string& prompt,
                                 llm::ChatRequest request, const TextSink& on_text) const;

  llm::Gateway& llm_;
};

}  // namespace loom::corvane::ledger
