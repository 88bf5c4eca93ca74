/*
 * Decides from the request's verified identity whether a knowledge base may be reached, which
 * company a record is labelled with, and whether an upload fits its base. AuthorizeUpload first
 * holds the form against the stored base and only then asks IsWithinScope; the branches after that
 * merely find the reason for the refusal.
 */
#include "corvane/handler/knowledge/base_scope.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/middleware/caller.h"

namespace loom::corvane::handler {
namespace {

std::string NumericIDOrEmpty(std::string_view text) {
  // Brings a stored id to the form that a verified one is compared in: " 007" gives "7", while "0"
  // or text that does not parse gives an empty text.
  const uint64_t id = ParseUint(Trim(text)).value_or(0);
  return id == 0 ? "" : std::to_string(id);
}

}  // namespace

bool IsWithinScope(const Request& request, const model::KnowledgeBase& base) {
  if (!base.project_id.empty()) return base.project_id == VerifiedProjectID(request);
  const std::string company = VerifiedCompanyID(request);
  // The test for an empty company is needed, as an unusable company_id also comes out empty and
  // two empties would match.
  return !company.empty() && company == NumericIDOrEmpty(base.company_id);
}

std::string CompanyOr(const Request& request, std::string_view claimed) {
  const auto* caller = request.Get<middleware::VerifiedCaller>();
  if (caller != nullptr && !caller->grant_company_id.value_or("").empty()) {
    return *caller->grant_company_id;
  }
  return FirstNonEmpty({VerifiedCompanyID(request), claimed});
}

Result<void> AuthorizeUpload(const Request& request, const http::Form& form,
                             const model::KnowledgeBase& base) {
  const auto refuse = [&](std::string_view for_log, std::string for_user) {
    log::Warn(for_log, {{"kb_id", base.kb_id},
                        {"operator", FirstNonEmpty({RequestOperator(request), "anonymous"})}});
    return AppError(kErrForbidden, std::move(for_user));
  };
  if (form.Value("company_id") != base.company_id) {
    return refuse("upload rejected: kb company mismatch", "知识库不属于该公司，拒绝上传");
  }
  if (form.Value("project_id") != base.project_id) {
    return refuse("upload rejected: kb project mismatch", "知识库不属于该项目，拒绝上传");
  }
  if (IsWithinScope(request, base)) return {};
  if (!base.project_id.empty()) {
    return refuse("upload rejected: kb project != HMAC-bound project",
                  "知识库不属于当前可信项目上下文，拒绝上传");
  }
  if (VerifiedCompanyID(request).empty()) {
    return AppError(kErrForbidden, "请求未携带可信公司身份，拒绝上传公司级知识库");
  }
  return refuse("upload rejected: kb company != HMAC-bound company",
                "知识库不属于当前公司，拒绝上传");
}

}  // namespace loom::corvane::handler
