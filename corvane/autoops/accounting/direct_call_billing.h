#pragma once

#include <string_view>

#include "corvane/autoops/accounting/billing.h"
#include "corvane/llm/direct_call.h"
#include "corvane/llm/paced_counter.h"

namespace loom::corvane::autoops {

// Writes one billing row for each direct model call: from the provider's usage, or without one from
// an estimate of the texts. What cannot be billed is logged and dropped. Thread-safe.
class DirectCallBilling final : public llm::DirectLLMRecorder {
 public:
  explicit DirectCallBilling(Billing& billing) : billing_(billing) {}

  void RecordDirectCall(const Context& ctx, const llm::Payer& payer, std::string_view purpose,
                        const llm::Consumption& consumed) override;

 private:
  Billing& billing_;
  llm::PacedCounter without_project_{"no_project"};
  llm::PacedCounter without_tokens_{"zero_usage_dropped"};
};

}  // namespace loom::corvane::autoops
