#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/share/share_chat.h"

namespace loom::corvane::handler {

// /api/v1/public: what the holder of a share token may do without a signature.
class VisitorHandler {
 public:
  VisitorHandler(const db::Database& db, const share::ShareChatService& chat, Clock& clock)
      : shares_(db), chat_(chat), clock_(clock) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> PublicMeta(Request& request);
  Result<Reply> PublicChatStream(Request& request);

  const repository::ShareRepository shares_;
  const share::ShareChatService& chat_;
  Clock& clock_;
};

}  // namespace loom::corvane::handler
