#pragma once

#include <string_view>
#include <utility>

#include "base/db/database.h"
#include "corvane/autoops/governance/human/approvers.h"
#include "corvane/ledger/paper/orders.h"

namespace loom::corvane::paper {

// Turns a person's decision on a review node into the fate of its order. It is the only road to a
// fill, which takes the price stored with the order. An order whose fill fails stays approved.
class PaperDecisionFlow final : public autoops::PaperOrderApprover {
 public:
  explicit PaperDecisionFlow(db::Database db) : db_(std::move(db)) {}

  Result<void> ApprovePaperOrder(const Context& ctx, std::string_view project_id,
                                 std::string_view order_uid, std::string_view operator_name,
                                 std::string_view comment) override;
  Result<void> RejectPaperOrder(const Context& ctx, std::string_view project_id,
                                std::string_view order_uid, std::string_view operator_name,
                                std::string_view comment) override;

 private:
  // `arm` is the decision's word in messages.
  Result<model::PaperOrder> LocateOrder(const Context& ctx, std::string_view project_id,
                                        std::string_view order_uid, std::string_view arm) const;

  const db::Database db_;
};

}  // namespace loom::corvane::paper
