/*
 * Serves a project's business events over HTTP: listing them, creating one, reading one, setting
 * its status and listing its assignments. A handler first settles which project the request is for
 * and then works within it alone. The list pages and assignments are read straight from the
 * database, while publishing, single reads and status changes go through the event bus. Handlers
 * that name one event reach it through OwnEvent, so the check of its project stands in one place.
 */
#include "corvane/handler/event/event_handler.h"

#include <array>
#include <string>
#include <utility>

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/http/stream.h"
#include "base/log/log.h"

namespace loom::corvane::handler {
namespace {

using model::Event, model::EventStatus;

constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 200;
constexpr std::array kValidStatuses = {EventStatus::kPending, EventStatus::kProcessing,
                                       EventStatus::kProcessed, EventStatus::kIgnored};

struct CreateEventRequest {
  std::string source;
  std::string event_type;
  std::string title;
  std::string content;
  std::string priority;
  std::string project_id;
};
JSON_FIELDS(CreateEventRequest, source, event_type, title, content, priority, project_id);

struct UpdateStatusRequest {
  std::string status;
};
JSON_FIELDS(UpdateStatusRequest, status);

// Gives a not-found from the bus the API's own code; any other error passes unchanged.
Error AsApiError(const Error& error) {
  return error.Is(ErrorKind::kNotFound) ? Fail(kErrNotFound) : error;
}

}  // namespace

void EventHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/events", this);
  routes.Get("", &EventHandler::List);
  routes.Post("", &EventHandler::Create);
  routes.Get("/:event_id", &EventHandler::Get);
  routes.Put("/:event_id/status", &EventHandler::UpdateStatus);
  routes.Get("/:event_id/assignments", &EventHandler::ListAssignments);
}

Result<Reply> EventHandler::List(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const int64_t asked = request.PositiveQuery("limit", kDefaultLimit);
  // Too large a limit falls back to the default, not to the maximum: 200 gives 200 events, 201
  // gives 50.
  const int64_t limit = asked > kMaxLimit ? kDefaultLimit : asked;
  const int64_t offset = request.PositiveQuery("offset", 0);

  const auto events = db_.From<Event>(request.context())
                          .Where("project_id = ?", project)
                          .WhereIfSet("status = ?", request.Query("status"));
  // Counted on the filter alone, before the page is cut. A failed count does not fail the list.
  const auto total = events.Count();
  log::WarnIfFailed(total, "事件列表：Count 查询失败，total 将返回 0", {{"project_id", project}});
  // Each event carries its whole content, so the page is sent one event at a time.
  const auto ids = TRY(
      events.Order("created_at DESC, id DESC").Limit(limit).Offset(offset).Pluck<int64_t>("id"));
  http::PageStream answer(request,
                          {{"total", total.value_or(0)}, {"limit", limit}, {"offset", offset}});
  // The ids are fixed beforehand, so an event deleted since then leaves the page shorter than its
  // limit, though the total may still count it.
  for (const int64_t id : ids) {
    auto event = db_.From<Event>(request.context()).Where("id = ?", id).First();
    if (!event && event.error().Is(ErrorKind::kNotFound)) continue;  // Deleted meanwhile.
    // Until something has been sent, a failed read can still be the whole answer. After that the
    // stream can only be broken off.
    if (!event && !answer.started()) return event.error();
    if (!event) {
      log::Error("event list: reading a listed event failed", {{"error", event.error()}});
      return answer.Abandon();
    }
    answer.Add(Json(*std::move(event)));
  }
  return answer.Finish();
}

Result<Reply> EventHandler::Create(Request& request) {
  const std::string project = TRY(RequireProject(request));
  auto body = TRY(request.Bind<CreateEventRequest>(Required(&CreateEventRequest::source),
                                                   Required(&CreateEventRequest::event_type)));
  // The body may leave out its project, but one that it names has to be the request's own.
  if (!body.project_id.empty()) TRY(RequireSameProject(request, body.project_id));
  TRY(db::CheckTextLength(Event::Table(), "priority", body.priority));

  // The caller has no say in the project, the status or the raw payload: each new event starts as
  // pending, and an empty priority becomes the normal one.
  Event event{.source = std::move(body.source),
              .event_type = std::move(body.event_type),
              .title = std::move(body.title),
              .content = std::move(body.content),
              .raw_payload = "{}",
              .priority = FirstNonEmpty({body.priority, model::EventPriority::kNormal}),
              .project_id = project,
              .status = EventStatus::kPending};
  auto published = bus_.PublishAnswered(request.context(), std::move(event));
  if (!published) {
    log::Error("publish event failed", {{"error", published.error()}});
    return published.error();
  }
  return Ok(*std::move(published));
}

Result<Reply> EventHandler::Get(Request& request) { return Ok(TRY(OwnEvent(request))); }

Result<Reply> EventHandler::UpdateStatus(Request& request) {
  TRY(RequireProject(request));
  const auto body = TRY(request.Bind<UpdateStatusRequest>(Required(&UpdateStatusRequest::status)));
  // A text longer than any status is none, and is refused before it is copied.
  const bool fits = db::CheckTextLength(Event::Table(), "status", body.status).has_value();
  // Blanks around a status are forgiven, so " ignored " counts as ignored. An overlong text
  // becomes empty and is refused below like an unknown status.
  const std::string status = fits ? Trim(body.status) : std::string();
  if (!IsOneOf(status, kValidStatuses)) {
    return AppError(kErrValidation, "无效的事件状态，允许值: pending/processing/processed/ignored");
  }
  const Event event = TRY(OwnEvent(request));
  // The event can vanish between the look-up and the update, so a not-found is translated here
  // too.
  TRY_OR(bus_.UpdateEventStatus(request.context(), event.event_id, status), AsApiError(error));
  return OkWithMsg("事件状态已更新");
}

Result<Reply> EventHandler::ListAssignments(Request& request) {
  const Event event = TRY(OwnEvent(request));
  // The query filters by event alone; OwnEvent above is what keeps out another project's
  // assignments.
  return Ok(TRY(db_.From<model::EventAssignment>(request.context())
                    .Where("event_id = ?", event.event_id)
                    .Order("assigned_at DESC, id DESC")
                    .Find()));
}

Result<Event> EventHandler::OwnEvent(const Request& request) const {
  const std::string project = TRY(RequireProject(request));
  Event event =
      TRY_OR(bus_.GetEvent(request.context(), request.Param("event_id")), AsApiError(error));
  // GetEvent is given no project, so the comparison has to be made here.
  if (event.project_id != project) return Fail(kErrNotFound);
  return event;
}

}  // namespace loom::corvane::handler
