/*
 * Answers the HTTP requests about a project's meetings, from the import of minutes to their
 * deletion. Each handler first settles which project the request acts for, and those that name a
 * meeting also load it and compare its project, before they do anything else. Imports, edits,
 * repeated analysis and conversions go through the service, while lists, reads and deletion use
 * the repository directly. TRY and TRY_OR end a handler at the first step that fails, with the
 * error chosen for that step.
 */
#include "corvane/handler/meeting/meeting_handler.h"

#include "base/core/utf8.h"
#include "base/db/listed_rows.h"
#include "base/db/stored_form.h"
#include "corvane/handler/upload_limit.h"

namespace loom::corvane::handler {
namespace {

// Only content is required when ImportText binds this; the other three may be left out.
struct ImportTextRequest {
  std::string title;
  std::string content;
  std::string company_id;
  std::string kb_id;
};
JSON_FIELDS(ImportTextRequest, title, content, company_id, kb_id);

// Neither field is required at the bind, so Update itself asks for at least one of them.
struct EditRequest {
  std::string title;
  std::string summary;
};
JSON_FIELDS(EditRequest, title, summary);

// Holds the path to the project that RequireProject gives: a request for project 7 to
// /projects/8/meetings ends in kErrForbidden. The two are compared as text, so "07" does not match
// "7".
Result<std::string> MustProjectID(const Request& request) {
  std::string project = TRY(RequireProject(request));
  if (request.Param("id") != project) return Fail(kErrForbidden);
  return project;
}

}  // namespace

// The routes call back into this object, so it must live for as long as they are served.
void MeetingHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/projects/:id/meetings", this);
  routes.Post("/import-file", &MeetingHandler::ImportFile);
  routes.Post("/import-text", &MeetingHandler::ImportText);
  routes.Get("", &MeetingHandler::List);
  routes.Get("/:meeting_id", &MeetingHandler::Get);
  routes.Put("/:meeting_id", &MeetingHandler::Update);
  routes.Post("/:meeting_id/reprocess", &MeetingHandler::Reprocess);
  routes.Post("/:meeting_id/action-items/:item_id/convert", &MeetingHandler::ConvertActionItem);
  routes.Delete("/:meeting_id", &MeetingHandler::Delete);
}

// The lookup takes the meeting ID alone, so the comparison after it is what keeps a meeting of
// project 8 from being reached through /projects/7.
Result<model::Meeting> MeetingHandler::NamedMeeting(const Request& request) const {
  const std::string project = TRY(MustProjectID(request));
  auto meeting = TRY_OR(meetings_.GetMeeting(request.context(), request.Param("meeting_id")),
                        Fail(kErrNotFound, error));
  if (meeting.project_id != project) return Fail(kErrForbidden);
  return meeting;
}

Result<Reply> MeetingHandler::ImportFile(Request& request) {
  const std::string project = TRY(MustProjectID(request));
  // Built once because a body that is no form and a form without a "file" part get the same
  // answer.
  const Error no_file = AppError(kErrValidation, "缺少上传文件（file）");
  const auto form = TRY_OR(request.ReadForm(), no_file);
  const auto file = TRY_OR(form.File("file"), no_file);
  // The size is checked before ReadAll, so a file that is too large is refused without its content
  // being read into a string here.
  TRY(CheckDocumentSize(file));
  const auto content =
      TRY_OR(file.ReadAll(), AppError(kErrInternal, "读取上传文件内容失败", error));

  const meeting::Destination destination{project, form.Value("company_id"), form.Value("kb_id")};
  return Ok(TRY(WithCode(kErrValidation, service_.ImportFile(request.context(), destination,
                                                             file.filename(), content))));
}

Result<Reply> MeetingHandler::ImportText(Request& request) {
  const std::string project = TRY(MustProjectID(request));
  auto body = TRY_OR(request.Bind<ImportTextRequest>(Required(&ImportTextRequest::content)),
                     Fail(kErrBindJSON, error));
  request.ReleaseBody();  // Long minutes are stored and answered beside as little as can be.
  // The views point into the body's strings, so this loop has to finish before the IDs are moved
  // into the destination. An ID too long for its column is refused before the service is called.
  for (const auto& [column, text] :
       {std::pair<std::string_view, std::string_view>{"company_id", body.company_id},
        {"kb_id", body.kb_id}}) {
    TRY(db::CheckTextLength(model::Meeting::Table(), column, text));
  }
  const meeting::Destination destination{project, std::move(body.company_id),
                                         std::move(body.kb_id)};
  model::Meeting meeting =
      TRY(WithCode(kErrValidation, service_.ImportText(request.context(), destination, body.title,
                                                       std::move(body.content))));
  // The minutes go into the answer once: moved there, in their place, rather than copied.
  std::string minutes = std::exchange(meeting.raw_content, {});
  // By now raw_content is empty, so this conversion copies no minutes; Set then puts the text
  // under the key that is already there.
  Json answer = meeting;
  answer.Set("raw_content", std::move(minutes));
  return Ok(std::move(answer));
}

Result<Reply> MeetingHandler::List(Request& request) {
  const std::string project = TRY(MustProjectID(request));
  const Paging paging = ReadPaging(request);
  // Shared by the two steps that can fail: finding the page's IDs and reading the meetings behind
  // them.
  const auto failure = [](const Error& error) {
    return AppErrorf(kErrInternal, "查询会议列表失败: {}", error);
  };
  // Each meeting carries its whole minutes, so the page is read a batch at a time as it is sent.
  const auto found =
      TRY_OR(meetings_.ListMeetingIDs(request.context(), project, paging.page, paging.per_page),
             failure(error));
  http::PageStream answer(request, found.total, paging.page, paging.per_page);
  // The IDs and the total are settled first; the rows are then read by ID as AddEach asks for
  // them.
  db::ListedRows<model::Meeting, std::string> listed(
      meetings_.Meetings(request.context()), found.list, "meeting_id", &model::Meeting::meeting_id);
  const auto read = [&](const std::string& id) { return listed.Read(id); };
  return TRY_OR(answer.AddEach(found.list, read), failure(error));
}

Result<Reply> MeetingHandler::Get(Request& request) {
  const auto meeting = TRY(NamedMeeting(request));
  const auto items = TRY_OR(meetings_.ListActionItems(request.context(), meeting.meeting_id),
                            AppErrorf(kErrInternal, "查询行动项失败: {}", error));
  return Ok({{"meeting", meeting}, {"action_items", items}});
}

Result<Reply> MeetingHandler::Update(Request& request) {
  const model::Meeting meeting = TRY(NamedMeeting(request));
  auto body = TRY_OR(request.Bind<EditRequest>(), Fail(kErrBindJSON, error));
  request.ReleaseBody();  // A long summary moves on into the row beside as little as can be.
  // One filled field is enough: a title with an empty summary goes on, and so does the reverse.
  if (body.title.empty() && body.summary.empty()) return Fail(kErrValidation);
  // A title longer than its column is the caller's to mend, refused before anything is written.
  TRY(db::CheckTextLength(model::Meeting::Table(), "title", body.title));
  // An error that carries a refusal goes back unchanged, with its own code and text. Any other is
  // wrapped as an internal error.
  if (const auto edited =
          service_.Edit(request.context(), meeting, body.title, std::move(body.summary));
      !edited) {
    // A summary past the project's bound is the caller's to mend.
    if (edited.error().refusal() != nullptr) return edited.error();
    return AppErrorf(kErrInternal, "更新会议失败: {}", edited.error());
  }
  return Ok({{"meeting_id", meeting.meeting_id}});
}

Result<Reply> MeetingHandler::Reprocess(Request& request) {
  const std::string id = TRY(NamedMeeting(request)).meeting_id;
  // The answer does not wait for the analysis to end. A meeting that is still being analysed is
  // refused by the service, and that error goes out as it is.
  TRY(service_.Reprocess(request.context(), id));
  return Ok({{"meeting_id", id}, {"status", "reprocessing"}});
}

Result<Reply> MeetingHandler::ConvertActionItem(Request& request) {
  const std::string project = TRY(NamedMeeting(request)).project_id;
  const std::string item_id = request.Param("item_id");
  // A failed conversion takes the validation code, as when the item has already become a task.
  const auto task = TRY(WithCode(
      kErrValidation, service_.ConvertActionItemToTask(request.context(), project, item_id)));
  return Ok({{"item_id", item_id}, {"task_id", task.task_id}, {"task_name", task.name}});
}

Result<Reply> MeetingHandler::Delete(Request& request) {
  const std::string id = TRY(NamedMeeting(request)).meeting_id;
  // The deletion is given only an ID, so it relies on NamedMeeting having checked the project
  // first.
  TRY_OR(meetings_.DeleteMeeting(request.context(), id),
         AppErrorf(kErrInternal, "删除会议失败: {}", error));
  return Ok({{"meeting_id", id}});
}

}  // namespace loom::corvane::handler
