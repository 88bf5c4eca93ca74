/*
 * Answers the HTTP calls on knowledge bases, on their documents and on the search over them. Calls
 * that name an existing base or document load it from the store first and weigh it against the
 * request's verified project and company, so a company named in a query or body is not what opens
 * a record. Creating or deleting a base, uploading and processing go through the pipeline, while
 * lookups, lists and the delete of a single document go to the store. Since a delete may run
 * between the check and the work, upload and processing turn that case into a plain not-found
 * answer.
 */
#include "corvane/handler/knowledge/knowledge_handler.h"

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/handler/knowledge/base_scope.h"
#include "corvane/handler/row_stream.h"
#include "corvane/service/knowledge/file_type.h"

namespace loom::corvane::handler {
namespace {

using model::DocumentStatus, model::KnowledgeBaseType;

// Upper bound for top_k in Search: a request for 500 is passed on as 100, and one that leaves the
// field out is passed on as 0.
constexpr int64_t kMaxTopK = 100;

struct CreateBaseRequest {
  std::string name;
  std::string description;
  std::string kb_type;
  std::string company_id;
  bool is_shared = false;
};
JSON_FIELDS(CreateBaseRequest, name, description, kb_type, company_id, is_shared);

struct SearchRequest {
  std::string query;
  std::string company_id;
  int64_t top_k = 0;
};
JSON_FIELDS(SearchRequest, query, company_id, top_k);

Error NoSuchBase() { return AppError(kErrNotFound, "知识库不存在"); }
Error NoSuchDocument() { return AppError(kErrNotFound, "文档不存在"); }

// Picks the advice from the status of the stored document, which for repeated content may be one
// from an earlier upload. A fresh upload, like every status not listed, falls through to the call
// that starts the processing.
std::string_view UploadHint(std::string_view status) {
  if (status == DocumentStatus::kReady) return "该文件内容已存在且解析就绪，本次未重复入库";
  if (status == DocumentStatus::kProcessing) return "该文件已存在，正在处理中";
  if (IsOneOf(status,
              {DocumentStatus::kError, DocumentStatus::kFailed, DocumentStatus::kNeedsReview})) {
    return "该文件已存在且上次处理失败/需人工确认，请在文档列表点「处理」重试";
  }
  return "调用 /api/v1/kb/documents/:doc_id/process 开始处理";
}

// Logs a failure of the engine's own and words it for the caller.
Error Failure(std::string_view for_log, std::string_view for_user, const Error& error) {
  log::Error(for_log, {{"error", error}});
  return AppErrorf(kErrInternal, "{}: {}", for_user, error);
}

}  // namespace

void KnowledgeHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/kb", this);
  // The names after the colon must match those that the handlers give to Param, kb_id and doc_id.
  routes.Post("/bases", &KnowledgeHandler::CreateKnowledgeBase);
  routes.Get("/bases", &KnowledgeHandler::ListKnowledgeBases);
  routes.Get("/bases/:kb_id", &KnowledgeHandler::GetKnowledgeBase);
  routes.Delete("/bases/:kb_id", &KnowledgeHandler::DeleteKnowledgeBase);
  routes.Post("/documents/upload", &KnowledgeHandler::UploadDocument);
  routes.Get("/documents", &KnowledgeHandler::ListDocuments);
  routes.Get("/documents/:doc_id", &KnowledgeHandler::GetDocument);
  routes.Delete("/documents/:doc_id", &KnowledgeHandler::DeleteDocument);
  routes.Post("/documents/:doc_id/process", &KnowledgeHandler::ProcessDocument);
  routes.Post("/search", &KnowledgeHandler::Search);
}

// Keeps three outcomes apart: false for a base that does not exist, a refusal for one out of
// scope, and other store failures passed on by the TRY. Callers can thus treat a missing base as
// empty or already deleted without hiding a refusal.
Result<bool> KnowledgeHandler::HasBase(const Request& request, std::string_view kb_id) const {
  const auto base = store_.GetKnowledgeBase(request.context(), kb_id);
  if (!base && base.error().Is(ErrorKind::kNotFound)) return false;
  if (!IsWithinScope(request, TRY(base))) return Fail(kErrForbidden);
  return true;
}

Result<model::KnowledgeDocument> KnowledgeHandler::NamedDocument(const Request& request) const {
  auto document =
      TRY_OR(store_.GetDocument(request.context(), request.Param("doc_id")), NoSuchDocument());
  // A document whose base no longer exists is refused as well, since without the base there is
  // nothing to check the scope against.
  if (!TRY(HasBase(request, document.kb_id))) return Fail(kErrForbidden);
  return document;
}

Result<Reply> KnowledgeHandler::CreateKnowledgeBase(Request& request) {
  auto body = TRY(request.Bind<CreateBaseRequest>(Required(
      &CreateBaseRequest::name, &CreateBaseRequest::kb_type, &CreateBaseRequest::company_id)));
  if (!IsOneOf(body.kb_type, {KnowledgeBaseType::kCompany, KnowledgeBaseType::kProject,
                              KnowledgeBaseType::kShared})) {
    return AppError(kErrValidation, "kb_type 必须是 company / project / shared");
  }
  // The texts move rather than copy: a long one is refused only once it is weighed or stored.
  model::KnowledgeBase base{.name = std::move(body.name),
                            .description = std::move(body.description),
                            .kb_type = body.kb_type,
                            .company_id = VerifiedCompanyID(request),
                            .is_shared = body.is_shared};
  // kb_type was copied above rather than moved because it is read again here. For company and
  // shared bases the body's company_id is not used at all: the verified company is already in
  // place.
  if (body.kb_type == KnowledgeBaseType::kProject) {
    base.project_id = VerifiedProjectID(request);
    if (base.project_id.empty()) {
      log::Warn(
          "kb create without server-injected project attribution: "
          "落为公司层库（不采信 body.project_id）");
    } else {
      // The body's company moves in where the request names none, and is weighed against its
      // column before it is copied further.
      std::string named = CompanyOr(request, "");
      // An empty text from CompanyOr means that neither the grant nor the request names a company.
      // Only then does the client's own word fill the label; with a grant for 80 and a body naming
      // 70 the base gets 80.
      base.company_id = named.empty() ? std::move(body.company_id) : std::move(named);
    }
  }
  // Stops company and shared bases, and project ones that fell back for want of a verified
  // project, when the request has no verified company.
  if (base.company_id.empty()) {
    return AppError(kErrForbidden, "请求未携带可信公司身份，拒绝创建公司级知识库");
  }
  TRY(db::CheckTextLength(model::KnowledgeBase::Table(), "company_id", base.company_id));
  TRY_OR(pipeline_.CreateKnowledgeBase(request.context(), base),
         Failure("create knowledge base failed", "创建知识库失败", error));
  return Ok(std::move(base));
}

Result<Reply> KnowledgeHandler::ListKnowledgeBases(Request& request) {
  const std::string company = request.Query("company_id");
  // The parameter must be present, but the scope below takes the verified company instead, so
  // naming another company here widens nothing.
  if (company.empty()) return AppError(kErrValidation, "company_id is required");
  // scope=company drops the project before it is checked, so such a call is not refused over a
  // project_id that differs from the verified one.
  const std::string project =
      request.Query("scope") == "company" ? "" : request.Query("project_id");
  if (!project.empty() && project != VerifiedProjectID(request)) return Fail(kErrForbidden);

  const knowledge::KnowledgeScope scope{VerifiedCompanyID(request), project};
  const auto bases = store_.KnowledgeBasesOf(request.context(), scope);
  if (!bases) return Ok(Json::Array());
  // A base may carry long texts, so the list is sent one base at a time.
  return TRY_OR(StreamRows(request, *bases), AppErrorf(kErrInternal, "查询知识库失败: {}", error));
}

Result<Reply> KnowledgeHandler::GetKnowledgeBase(Request& request) {
  auto base =
      TRY_OR(store_.GetKnowledgeBase(request.context(), request.Param("kb_id")), NoSuchBase());
  if (!IsWithinScope(request, base)) return Fail(kErrForbidden);
  return Ok(std::move(base));
}

Result<Reply> KnowledgeHandler::DeleteKnowledgeBase(Request& request) {
  const std::string kb_id = request.Param("kb_id");
  // A base that is already gone counts as success, so a repeated delete gets the same answer; one
  // out of scope leaves through TRY with the refusal.
  if (TRY(HasBase(request, kb_id))) {
    TRY_OR(pipeline_.DeleteKnowledgeBase(request.context(), kb_id),
           AppErrorf(kErrInternal, "删除知识库失败: {}", error));
  }
  return OkWithMsg("删除成功");
}

Result<Reply> KnowledgeHandler::UploadDocument(Request& request) {
  const Error no_file = AppError(kErrValidation, "file is required");
  const auto form = TRY_OR(request.ReadForm(), no_file);
  const auto file = TRY_OR(form.File("file"), no_file);
  if (form.Value("kb_id").empty() || form.Value("company_id").empty()) {
    return AppError(kErrValidation, "kb_id and company_id are required");
  }
  const Context& ctx = request.context();
  const auto base = TRY_OR(store_.GetKnowledgeBase(ctx, form.Value("kb_id")), NoSuchBase());
  // The base comes from the store by kb_id alone, so the form's other claims and the caller's
  // scope are settled here, before anything is stored.
  TRY(AuthorizeUpload(request, form, base));

  const std::string doc_id = TRY(StoreUpload(ctx, base, file));
  // Read back because the content may already belong to an earlier document, whose status can be
  // ready or failed. If this read fails, the upload still counts and is reported as uploaded.
  const auto document = store_.GetDocument(ctx, doc_id);
  const std::string status = document ? document->status : DocumentStatus::kUploaded;
  return OkWithMsg("上传成功",
                   {{"doc_id", doc_id}, {"status", status}, {"hint", UploadHint(status)}});
}

Result<std::string> KnowledgeHandler::StoreUpload(const Context& ctx,
                                                  const model::KnowledgeBase& base,
                                                  const http::UploadedFile& file) const {
  // The size is checked on the file's own figure before ReadAll, so that a file over the limit is
  // not read into memory here. The format check has to follow the read, as it looks at the
  // content.
  TRY(WithCode(kErrValidation, pipeline_.CheckSize(file.size())));
  const auto content =
      TRY_OR(file.ReadAll(), AppErrorf(kErrInternal, "open file failed: {}", error));
  TRY(WithCode(kErrValidation, knowledge::ValidateUploadFormat(file.filename(), content)));
  // The base was found before this call but may have been deleted since; kErrBaseGone then gives
  // the same answer as an upload that came after the delete.
  return TRY_OR(pipeline_.UploadDocument(ctx, base, file.filename(), content),
                error.Is(knowledge::kErrBaseGone)
                    ? NoSuchBase()
                    : AppErrorf(kErrInternal, "上传文档失败: {}", error));
}

Result<Reply> KnowledgeHandler::ListDocuments(Request& request) {
  const std::string kb_id = request.Query("kb_id");
  if (kb_id.empty()) return AppError(kErrValidation, "kb_id is required");
  // A missing base gives an empty list and not an error, unlike in GetKnowledgeBase.
  if (!TRY(HasBase(request, kb_id))) return Ok(Json::Array());
  return Ok(TRY_OR(store_.ListDocuments(request.context(), kb_id),
                   AppErrorf(kErrInternal, "查询文档失败: {}", error)));
}

Result<Reply> KnowledgeHandler::GetDocument(Request& request) {
  return Ok(TRY(NamedDocument(request)));
}

Result<Reply> KnowledgeHandler::DeleteDocument(Request& request) {
  const auto document = TRY(NamedDocument(request));
  const auto deletion = TRY_OR(
      store_.SoftDeleteDocumentWithCounts(request.context(), document.doc_id, document.kb_id),
      Failure("delete document failed", "删除文档失败", error));
  // NamedDocument did find the document, so this answers the request that lost to another delete
  // in between.
  if (!deletion.deleted) return AppError(kErrNotFound, "文档不存在或已被删除");
  return OkWithMsg("删除成功");
}

Result<Reply> KnowledgeHandler::ProcessDocument(Request& request) {
  const auto document = TRY(NamedDocument(request));
  if (const auto processed = pipeline_.ProcessDocument(request.context(), document.doc_id);
      !processed) {
    // A delete of the document or of its base overtook the processing: answered as after it.
    const auto now = store_.GetDocument(request.context(), document.doc_id);
    // Only a definite not-found replaces the processing error; if this read fails for another
    // reason, the original failure is logged and reported.
    if (!now && now.error().Is(ErrorKind::kNotFound)) return NoSuchDocument();
    return Failure("process document failed", "处理文档失败", processed.error());
  }
  // Read again, as the copy above holds the status from before the processing; that copy serves
  // only if the read fails.
  return OkWithMsg("处理完成",
                   store_.GetDocument(request.context(), document.doc_id).value_or(document));
}

Result<Reply> KnowledgeHandler::Search(Request& request) {
  const auto body =
      TRY(request.Bind<SearchRequest>(Required(&SearchRequest::query, &SearchRequest::company_id)));
  // The body's company_id is required but has no part in the scope. An empty project is let
  // through with a warning, which leaves only the company to search by.
  const knowledge::KnowledgeScope scope{VerifiedCompanyID(request), VerifiedProjectID(request)};
  if (scope.project_id.empty()) {
    log::Warn(
        "kb search without server-injected project attribution: "
        "退化为仅公司层检索（不采信 body.project_id）");
  }
  return Ok(TRY_OR(
      search_.RAGSearch(request.context(), body.query, scope, std::min(body.top_k, kMaxTopK)),
      AppErrorf(kErrInternal, "检索失败: {}", error)));
}

}  // namespace loom::corvane::handler
