/*
 * Serves role templates over HTTP, turning path, query and body into calls on store_, which does
 * the reading, writing and versioning. A template is addressed by the key in the path and the
 * category in the query, except on creation, where both come in the body. Update and Create end in
 * the same Upsert. Listing streams stored rows when the store gives a query, and otherwise sends
 * the library in one reply.
 */
#include "corvane/handler/agentorg/role_template_handler.h"

#include "corvane/handler/row_stream.h"

namespace loom::corvane::handler {
namespace {

using agent::ProjectCategory, agent::WrittenRole;

// Adds the category to the written role, since creation takes it from the body and not from the
// query.
struct CreateRequest : WrittenRole {
  std::string category;
};
JSON_FIELDS(CreateRequest, JSON_BASE(WrittenRole), category);

struct RollbackRequest {
  int64_t version = 0;
};
JSON_FIELDS(RollbackRequest, version);

std::string Key(const Request& request) { return request.Param("key"); }
// Empty when the query names none. Create alone insists on a category; the other handlers pass an
// empty one on to the store.
std::string Category(const Request& request) { return request.Query("category"); }

}  // namespace

void RoleTemplateHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/agent-org", this);
  routes.Get("/roles", &RoleTemplateHandler::List);
  routes.Get("/roles/:key", &RoleTemplateHandler::Get);
  routes.Put("/roles/:key", &RoleTemplateHandler::Update);
  routes.Post("/roles/:key/versions", &RoleTemplateHandler::SaveVersion);
  routes.Get("/roles/:key/versions", &RoleTemplateHandler::ListVersions);
  routes.Post("/roles/:key/rollback", &RoleTemplateHandler::Rollback);
  // The same listing as /roles, under the path where templates are created and deleted.
  routes.Get("/role-templates", &RoleTemplateHandler::List);
  routes.Post("/role-templates", &RoleTemplateHandler::Create);
  routes.Delete("/role-templates/:key", &RoleTemplateHandler::Delete);
}

Result<Reply> RoleTemplateHandler::List(Request& request) {
  const auto listing = TRY(store_.List(request.context(), Category(request)));
  const std::vector<std::string> categories{
      ProjectCategory::kSoftware, ProjectCategory::kEcommerce, ProjectCategory::kContent,
      ProjectCategory::kManufacture, ProjectCategory::kGeneral};
  // Without a query for stored rows, the listing already holds its roles in library. Both branches
  // answer with the same two fields, categories and roles, so clients need not tell them apart.
  if (!listing.rows) return Ok({{"categories", categories}, {"roles", listing.library}});
  // A stored template may carry long texts, so the list is sent one template at a time.
  const auto& rows = *listing.rows;
  // The ids are fetched before the stream is set up, so a failure here is still an ordinary error
  // reply. The rows are then read by these ids as they are sent.
  const auto ids = TRY(rows.Pluck<uint64_t>("id"));
  http::PageStream answer(request, {{"categories", categories}}, "roles", Json::Object());
  return AddListedRows(answer, rows, ids, agent::RoleTemplateStore::Shown);
}

Result<Reply> RoleTemplateHandler::Get(Request& request) {
  auto role = store_.Get(request.context(), Key(request), Category(request));
  // Every failure of the lookup is answered as not found, whatever its cause.
  if (!role) return agent::RoleTemplateNotFound();
  return Ok(*std::move(role));
}

Result<Reply> RoleTemplateHandler::Update(Request& request) {
  auto role = TRY(request.Bind<WrittenRole>());
  request.ReleaseBody();  // Long texts move on into the row beside as little as can be.
  // The key in the path wins over any role_key in the body, so a request cannot write to a
  // template other than the one it addresses.
  role.role_key = Key(request);
  return OkWithMsg("岗位模板已更新",
                   TRY(store_.Upsert(request.context(), Category(request), std::move(role))));
}

Result<Reply> RoleTemplateHandler::Create(Request& request) {
  auto body = TRY(request.Bind<CreateRequest>());
  request.ReleaseBody();
  if (body.category.empty()) return AppError(kErrValidation, "category is required");
  // Taken out first, because Upsert receives the body as a WrittenRole, which has no category, and
  // wants the category as an argument of its own.
  const std::string category = std::move(body.category);
  return OkWithMsg("岗位模板已保存",
                   TRY(store_.Upsert(request.context(), category, std::move(body))));
}

Result<Reply> RoleTemplateHandler::Delete(Request& request) {
  TRY(store_.Delete(request.context(), Key(request), Category(request)));
  return OkWithMsg("岗位模板已删除");
}

Result<Reply> RoleTemplateHandler::SaveVersion(Request& request) {
  return OkWithMsg("版本已保存",
                   TRY(store_.SaveVersion(request.context(), Key(request), Category(request))));
}

Result<Reply> RoleTemplateHandler::ListVersions(Request& request) {
  return Ok(TRY(store_.ListVersions(request.context(), Key(request), Category(request))));
}

Result<Reply> RoleTemplateHandler::Rollback(Request& request) {
  // The version is required so that a body without one is refused, instead of asking the store for
  // the default 0.
  const auto body = TRY(request.Bind<RollbackRequest>(Required(&RollbackRequest::version)));
  return OkWithMsg("已回滚到指定版本", TRY(store_.Rollback(request.context(), Key(request),
                                                           Category(request), body.version)));
}

}  // namespace loom::corvane::handler
