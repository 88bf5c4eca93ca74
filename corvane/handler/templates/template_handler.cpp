/*
 * Serves the template routes: a handler reads its input from the request, lets the engine or the
 * manager do the work and wraps the outcome in a reply. Export, sink and apply act on a project,
 * so they pass through Admit first and hand on the project ID that it returns, not the one in the
 * body. TRY ends a handler at the first failure, so nothing after a failed check runs.
 */
#include "corvane/handler/templates/template_handler.h"

#include "base/http/stream.h"
#include "corvane/handler/row_stream.h"
#include "corvane/model/base_feature.h"

namespace loom::corvane::handler {
namespace {

struct ExportRequest {
  std::string project_id;
  std::string name;
  std::string description;
  std::string category;
};
JSON_FIELDS(ExportRequest, project_id, name, description, category);

struct SinkRequest {
  std::string project_id;
  std::string name;
};
JSON_FIELDS(SinkRequest, project_id, name);

// A number that may be sent in quotes.
struct NumberText {
  // Kept as text, so that the engine gets the digits as they were sent.
  std::string text;

  Json ToJson() const { return text; }
  static Result<NumberText> FromJson(const Json& value) {
    // Far longer than any number's text: refused before it is copied to be read.
    constexpr size_t kLongestQuoted = 66;
    if (value.IsString() && value.EncodedSize() > kLongestQuoted) return Error("invalid number");
    // A string is parsed once more, so "1" and 1 both end as the text 1, while "abc" parses to
    // null and is refused below.
    const Json number = value.IsString() ? Json::ParseOrNull(value.String()) : value;
    if (!number.IsNumber()) return Errorf("invalid number {}", value);
    return NumberText{std::string(number.NumberText())};
  }
};

struct ApplyRequest {
  std::optional<NumberText> template_id;
  std::string project_id;
  std::optional<JsonMap> overrides;
};
JSON_FIELDS(ApplyRequest, template_id, project_id, overrides);

}  // namespace

void TemplateHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/templates", this);
  routes.Get("", &TemplateHandler::ListTemplates);
  routes.Get("/:id", &TemplateHandler::GetTemplate);
  routes.Post("/export", &TemplateHandler::ExportTemplate);
  routes.Post("/sink", &TemplateHandler::SinkTemplate);
  routes.Post("/apply", &TemplateHandler::ApplyTemplate);
  routes.Post("/:id/increment-usage", &TemplateHandler::IncrementUsage);
}

Result<Reply> TemplateHandler::ListTemplates(Request& request) {
  const templates::TemplateFilter filter{.category = request.Query("type"),
                                         .industry = request.Query("industry"),
                                         .limit = request.IntQuery("limit", 0)};
  // A template's description may be long, so the list is sent one template at a time.
  const auto rows = engine_.ListTemplates(request.context(), filter);
  // Read before the stream is opened, so that a failing query is still answered as a plain
  // kErrDBOperation.
  const auto ids = TRY_OR(rows.Pluck<uint64_t>("id"), Fail(kErrDBOperation, error));
  http::PageStream answer(request);
  return TRY_OR(AddListedRows(answer, rows, ids), Fail(kErrDBOperation, error));
}

Result<Reply> TemplateHandler::GetTemplate(Request& request) {
  // The ID goes on unparsed: it is the engine that refuses one such as abc.
  return Ok(TRY(engine_.GetTemplate(request.context(), request.Param("id"))));
}

Result<Reply> TemplateHandler::ExportTemplate(Request& request) {
  auto body =
      TRY(request.Bind<ExportRequest>(Required(&ExportRequest::project_id, &ExportRequest::name)));
  request.ReleaseBody();  // A long description is stored beside as little as can be.
  const auto project_id = TRY(Admit(request, body.project_id));
  // The project is already checked, so the texts can be moved out of the body. Designated
  // initializers must follow the field order of the target type, which puts category before
  // description, unlike ExportRequest.
  auto exported =
      TRY(engine_.CreateTemplateFromProject(request.context(), project_id,
                                            {.name = std::move(body.name),
                                             .category = std::move(body.category),
                                             .description = std::move(body.description)}));
  return OkWithMsg("模板创建成功", std::move(exported));
}

Result<Reply> TemplateHandler::SinkTemplate(Request& request) {
  // Only the project is required: a body without a name is let through, and the manager gets an
  // empty one.
  auto body = TRY(request.Bind<SinkRequest>(Required(&SinkRequest::project_id)));
  const auto project_id = TRY(Admit(request, body.project_id));
  auto sunk =
      TRY(manager_.SinkProjectTemplate(request.context(), project_id, std::move(body.name)));
  return OkWithMsg("项目已沉淀为模板", std::move(sunk));
}

Result<Reply> TemplateHandler::ApplyTemplate(Request& request) {
  const auto body = TRY(
      request.Bind<ApplyRequest>(Required(&ApplyRequest::template_id, &ApplyRequest::project_id)));
  request.ReleaseBody();  // Long overrides are stored beside as little as can be.
  const auto project_id = TRY(Admit(request, body.project_id));
  // Dereferencing template_id is valid only because Bind lists it as required above.
  auto application = TRY(
      engine_.ApplyTemplate(request.context(), body.template_id->text, project_id, body.overrides));
  return OkWithMsg("模板应用成功", std::move(application));
}

Result<Reply> TemplateHandler::IncrementUsage(Request& request) {
  TRY(engine_.IncrementUsage(request.context(), request.Param("id")));
  return OkWithMsg("使用计数已更新");
}

// RequireSameProject compares the named project with the request's and yields its number, under
// which the switch is then looked up. A caller of project 7 that names 8 is refused in the first
// step, before the switch is read. What is returned is the request's own ID as text, which the
// engine and the manager take.
Result<std::string> TemplateHandler::Admit(const Request& request, std::string_view named) const {
  const uint64_t project = TRY(RequireSameProject(request, named));
  TRY(flags_.RequireEnabled(request.context(), project, model::FeatureKey::kProjectTemplate,
                            "项目模板功能未启用，请在功能开关中开启 project_template"));
  return VerifiedProjectID(request);
}

}  // namespace loom::corvane::handler
