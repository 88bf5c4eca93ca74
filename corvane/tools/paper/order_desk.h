#pragma once

#include <string>

#include "base/task/keyed_mutex.h"
#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/connector/registry.h"
#include "corvane/ledger/paper/orders.h"
#include "corvane/tools/paper/order_intent.h"
#include "corvane/tools/paper/paper_call.h"

namespace loom::corvane::tools {

// `paper_open_order`: prices an agent's intent, asks a person to review it and stores the order. It
// never fills one. Thread-safe.
class OrderDesk {
 public:
  OrderDesk(connector::Registry& registry, autoops::HumanNodeCreator& nodes)
      : registry_(registry), nodes_(nodes) {}

  Result<Json> Open(const PaperCall& call);

 private:
  // `outcome` is the whole text, of which the order keeps only the beginning.
  Result<uint64_t> CreateReviewNode(const PaperCall& call, const paper::PaperOrderInput& order,
                                    const std::string& outcome, const std::string& connector_id);

  connector::Registry& registry_;
  autoops::HumanNodeCreator& nodes_;
  // Held from the search for a live order until the new one is stored, so that no two calls of a
  // project take the same uid.
  KeyedMutex projects_;
};

}  // namespace loom::corvane::tools
