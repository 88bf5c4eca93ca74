#pragma once

#include <functional>

#include "corvane/handler/handler.h"
#include "corvane/service/guided/guided_chat.h"

namespace loom::corvane::handler {

// /api/v1/guided: the advisor's streamed turns, the feedback on them and their promotion.
class GuidedChatHandler {
 public:
  // Decides on a promotion. It either promotes the turn and gives nothing, or files it for review
  // and gives the id of the review node.
  using PromoteGate =
      std::function<Result<std::optional<uint64_t>>(const Context&, const guided::Promotion&)>;

  GuidedChatHandler(guided::GuidedChatService& advisor, const guided::CaseLibrary& cases)
      : advisor_(advisor), cases_(cases) {}

  // Without a gate every promotion is carried out at once.
  void SetPromoteGate(PromoteGate gate) { promote_gate_ = std::move(gate); }

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> GuidedChatStream(Request& request);
  Result<Reply> RecordFeedback(Request& request);
  Result<Reply> PromoteToCaseStudy(Request& request);

  // Knowing the session is what ties a client to a turn of its own project; another project's turn
  // counts as missing.
  Result<void> RequireSession(const Request& request, uint64_t interaction_id,
                              std::string_view session_id, std::string refusal) const;
  Result<std::optional<uint64_t>> Promote(const Context& ctx,
                                          const guided::Promotion& promotion) const;

  guided::GuidedChatService& advisor_;
  const guided::CaseLibrary& cases_;
  PromoteGate promote_gate_;
};

}  // namespace loom::corvane::handler
