#pragma once

#include "corvane/config/row_room.h"
#include "corvane/handler/handler.h"
#include "corvane/repository/knowledge.h"
#include "corvane/repository/share.h"

namespace loom::corvane::handler {

// /api/v1/shares: a project's share links. A token is shown once, when it is made. What a link
// keeps of the caller's texts (its name, description and bases) is weighed in `rows`.
class ShareHandler {
 public:
  ShareHandler(const db::Database& db, const config::RowRoom& rows)
      : shares_(db), bases_(db), rows_(rows) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Create(Request& request);
  Result<Reply> List(Request& request);
  Result<Reply> Get(Request& request);
  Result<Reply> Update(Request& request);
  Result<Reply> Delete(Request& request);
  Result<Reply> RegenerateToken(Request& request);
  Result<Reply> ListUsageLogs(Request& request);

  // The share that the path names, provided that it is the verified project's.
  Result<model::ShareConfig> NamedShare(const Request& request) const;
  // Code 3000 unless the request itself may see each of these bases.
  Result<void> RequireOwnBases(const Request& request,
                               const std::optional<std::vector<std::string>>& kb_ids) const;

  const repository::ShareRepository shares_;
  const repository::KnowledgeRepository bases_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::handler
