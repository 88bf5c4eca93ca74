#include "corvane/handler/onboard/onboard_handler.h"

#include "base/db/stored_form.h"
#include "corvane/handler/knowledge/base_scope.h"
#include "corvane/handler/upload_limit.h"
#include "corvane/model/guided_session.h"

namespace loom::corvane::handler {
namespace {

using onboard::NewSession;

struct ImportRequest {
  std::string company_id;
  JsonMap meta;
};
JSON_FIELDS(ImportRequest, company_id, meta);

struct ConfirmRequest {
  std::optional<onboard::ProjectStrategy> strategy;
  bool confirmed = false;
};
JSON_FIELDS(ConfirmRequest, strategy, confirmed);

template <typename T>
Result<Reply> SessionReply(const Result<T>& outcome) {
  if (outcome) return Ok(*outcome);
  const Error& error = outcome.error();
  if (error.Is(ErrorKind::kNotFound)) return Fail(kErrNotFound, error);
  if (error.Is(onboard::kErrSessionAbandoned)) return AppError(kErrValidation, error.text());
  return error;
}

// The session's company: the request's own, or else the body's, which is refused where it is longer
// than its column, before it is copied.
Result<std::string> SessionCompany(const Request& request, std::string_view claimed) {
  std::string named = CompanyOr(request, "");
  if (!named.empty()) return named;
  TRY(db::CheckTextLength(model::GuidedSession::Table(), "company_id", claimed));
  return std::string(claimed);
}

}  // namespace

void OnboardHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/guided/sessions", this);
  routes.Post("", &OnboardHandler::CreateSession);
  routes.Post("/import", &OnboardHandler::CreateImportSession);
  routes.Get("/:id", &OnboardHandler::GetSession);
  routes.Post("/:id/complete", &OnboardHandler::CompleteSession);
  routes.Post("/:id/summarize", &OnboardHandler::SummarizeSession);
  routes.Post("/:id/strategy", &OnboardHandler::GenerateStrategy);
  routes.Post("/:id/strategy/confirm", &OnboardHandler::ConfirmStrategy);
  routes.Post("/:id/import/complete", &OnboardHandler::CompleteImport);
  routes.Post("/:id/import/upload", &OnboardHandler::UploadImportDocument);
}

Result<Reply> OnboardHandler::CreateSession(Request& request) {
  auto body = TRY(request.Bind<NewSession>(Required(&NewSession::company_id)));
  body.company_id = TRY(SessionCompany(request, body.company_id));
  body.project_id = TRY(RequireProject(request));
  return Ok(TRY_OR(sessions_.StartSession(request.context(), std::move(body)),
                   AppErrorf(error.Is(onboard::kErrInvalidStage) ? kErrValidation : kErrInternal,
                             "创建引导会话失败: {}", error)));
}

Result<Reply> OnboardHandler::CreateImportSession(Request& request) {
  auto body = TRY(request.Bind<ImportRequest>(Required(&ImportRequest::company_id)));
  request.ReleaseBody();  // What is known of the project is kept and answered beside no more.
  TRY(RequireProject(request));
  std::string company_id = TRY(SessionCompany(request, body.company_id));
  return Ok(TRY_OR(
      imports_.CreateImportSession(request.context(), std::move(company_id), std::move(body.meta)),
      AppErrorf(kErrInternal, "创建导入会话失败: {}", error)));
}

Result<Reply> OnboardHandler::GetSession(Request& request) {
  const auto id = TRY(OwnSessionID(request));
  return SessionReply(store_.Get(request.context(), id));
}

Result<Reply> OnboardHandler::CompleteSession(Request& request) {
  const auto id = TRY(OwnSessionID(request));
  return SessionReply(sessions_.CompleteSession(request.context(), id));
}

Result<Reply> OnboardHandler::SummarizeSession(Request& request) {
  const auto id = TRY(OwnSessionID(request));
  return SessionReply(summarizer_.SummarizeSession(request.context(), id));
}

Result<Reply> OnboardHandler::GenerateStrategy(Request& request) {
  const auto id = TRY(OwnSessionID(request));
  return SessionReply(strategies_.GenerateStrategy(request.context(), id));
}

Result<Reply> OnboardHandler::ConfirmStrategy(Request& request) {
  auto body = TRY(request.Bind<ConfirmRequest>());
  request.ReleaseBody();  // A long strategy is stored beside as little as can be.
  if (!body.confirmed) return AppError(kErrValidation, "策略未确认");
  if (!body.strategy) return AppError(kErrValidation, "strategy 不能为空");
  const auto id = TRY(OwnSessionID(request));
  TRY(strategies_.ConfirmStrategy(request.context(), id, *std::move(body.strategy)));
  return OkWithMsg("策略已确认", {{"session_id", id}, {"strategy_confirmed", true}});
}

Result<Reply> OnboardHandler::CompleteImport(Request& request) {
  const auto id = TRY(OwnSessionID(request));
  return SessionReply(imports_.CompleteImport(request.context(), id));
}

Result<Reply> OnboardHandler::UploadImportDocument(Request& request) {
  const Error no_file = AppError(kErrValidation, "file is required");
  const auto form = TRY_OR(request.ReadForm(), no_file);
  const auto file = TRY_OR(form.File("file"), no_file);
  const auto id = TRY(OwnSessionID(request));
  if (file.size() > kMaxDocumentBytes) {
    return AppErrorf(kErrValidation, "file size exceeds limit {} bytes", kMaxDocumentBytes);
  }
  const auto content = TRY_OR(file.ReadAll(), AppErrorf(kErrInternal, "打开文件失败: {}", error));
  return SessionReply(imports_.UploadDocument(request.context(), id, file.filename(), content));
}

Result<std::string> OnboardHandler::OwnSessionID(const Request& request) const {
  const auto project_id = TRY(RequireProject(request));
  std::string id = request.Param("id");
  if (!TRY(store_.BelongsTo(request.context(), id, project_id))) return Fail(kErrNotFound);
  return id;
}

}  // namespace loom::corvane::handler
