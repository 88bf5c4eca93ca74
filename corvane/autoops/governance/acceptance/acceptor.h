#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/db/database.h"
#include "corvane/autoops/accounting/unit_price.h"
#include "corvane/autoops/oversight.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::autoops {

// The independent acceptance officer. A model judges a task's output against its completion
// criteria, except when the task has used up its redos or is of low risk and not sampled. Whatever
// goes wrong with a judgement is a "redo", and every verdict leaves a record. Thread-safe.
class Acceptor final : public AcceptanceChecker {
 public:
  // A task that was sent back this often is left to a person.
  static constexpr int64_t kMaxRetries = 3;

  // `price` values the judge's tokens in the records; the call is billed apart from that.
  Acceptor(db::Database db, llm::Gateway& llm, UnitPrice price)
      : db_(std::move(db)), llm_(llm), price_(price) {}

  Result<Verdict> Check(const Context& ctx, const ScheduleTask& task,
                        std::string_view output) override;

 private:
  struct Outcome;

  Outcome Evaluate(const Context& ctx, const ScheduleTask& task, std::string_view output) const;
  Result<Outcome> AskJudge(const Context& ctx, const std::string& prompt) const;
  void Record(const Context& ctx, const ScheduleTask& task, const Outcome& outcome) const;

  const db::Database db_;
  llm::Gateway& llm_;
  const UnitPrice price_;
};

}  // namespace loom::corvane::autoops
