#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/meeting/meeting_service.h"

namespace loom::corvane::handler {

// /api/v1/projects/:id/meetings: a project's minutes and their action items.
class MeetingHandler {
 public:
  MeetingHandler(db::Database db, const meeting::MeetingService& service)
      : meetings_(std::move(db)), service_(service) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ImportFile(Request& request);
  Result<Reply> ImportText(Request& request);
  Result<Reply> List(Request& request);
  Result<Reply> Get(Request& request);
  Result<Reply> Update(Request& request);
  Result<Reply> Reprocess(Request& request);
  Result<Reply> ConvertActionItem(Request& request);
  Result<Reply> Delete(Request& request);

  // The meeting that the path names, provided that it is the verified project's.
  Result<model::Meeting> NamedMeeting(const Request& request) const;

  const repository::MeetingRepository meetings_;
  const meeting::MeetingService& service_;
};

}  // namespace loom::corvane::handler
