#include "corvane/handler/marketing/campaign_handler.h"

#include <utility>

#include "base/http/stream.h"
#include "base/log/log.h"
#include "corvane/handler/row_stream.h"
#include "corvane/handler/text_limit.h"

namespace loom::corvane::handler {
namespace {

struct ScheduleRequest {
  std::string scheduled_at;
};
JSON_FIELDS(ScheduleRequest, scheduled_at);

Result<uint64_t> ContentID(const Request& request) {
  return TRY_OR(request.UintParam("id"), AppError(kErrInvalidRequest, "内容ID无效"));
}

}  // namespace

void CampaignHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/marketing", this);
  routes.Post("/campaigns", &CampaignHandler::CreateCampaign);
  routes.Get("/campaigns", &CampaignHandler::ListCampaigns);
  routes.Get("/campaigns/:id", &CampaignHandler::GetCampaign);
  routes.Put("/campaigns/:id/status", &CampaignHandler::UpdateCampaignStatus);
  routes.Get("/campaigns/:id/stats", &CampaignHandler::GetCampaignStats);
  routes.Post("/content/generate", &CampaignHandler::GenerateContent);
  routes.Get("/content", &CampaignHandler::ListContent);
  routes.Post("/content/:id/publish", &CampaignHandler::PublishContent);
  routes.Post("/content/:id/schedule", &CampaignHandler::ScheduleContent);
}

Result<Reply> CampaignHandler::CreateCampaign(Request& request) {
  using Input = marketing::CreateCampaignInput;
  auto input = TRY(request.Bind<Input>(Required(&Input::project_id), Required(&Input::name)));
  input.project_id = TRY(gates_.Engine(request, input.project_id,
                                       "营销引擎功能未启用，请在功能开关中开启 marketing_engine"));
  request.ReleaseBody();  // A long goal is stored beside as little as can be.
  const auto campaign = engine_.CreateCampaign(request.context(), std::move(input));
  log::ErrorIfFailed(campaign, "create campaign failed");
  return Ok(TRY(campaign));
}

Result<Reply> CampaignHandler::ListCampaigns(Request& request) {
  const std::string project = TRY(gates_.Engine(request, request.Query("project_id")));
  // A campaign may carry long texts, so the list is sent one campaign at a time.
  const auto campaigns =
      engine_.ListCampaigns(request.context(), {.project_id = project,
                                                .status = request.Query("status"),
                                                .limit = request.IntQuery("limit", 0)});
  return TRY(StreamRows(request, campaigns), "list campaigns");
}

Result<Reply> CampaignHandler::GetCampaign(Request& request) {
  return Ok(TRY(NamedCampaign(request)));
}

Result<Reply> CampaignHandler::UpdateCampaignStatus(Request& request) {
  const auto campaign = TRY(NamedCampaign(request));
  const std::string status = TRY(BindStatus(request));
  TRY(engine_.UpdateCampaignStatus(request.context(), campaign, status));
  return OkWithMsg("活动状态已更新");
}

Result<Reply> CampaignHandler::GetCampaignStats(Request& request) {
  const auto campaign = TRY(NamedCampaign(request));
  return Ok(engine_.GetCampaignStats(request.context(), campaign));
}

Result<Reply> CampaignHandler::GenerateContent(Request& request) {
  using Input = marketing::GenerateContentInput;
  auto input = TRY(request.Bind<Input>(Required(&Input::campaign_id), Required(&Input::project_id),
                                       Required(&Input::content_type)));
  input.project_id = TRY(gates_.Engine(request, input.project_id));
  if (!marketing::IsContentType(input.content_type)) {
    return AppError(kErrValidation,
                    "content_type 非法，合法取值：blog/social_post/email_copy/ad_copy");
  }
  for (const auto& [key, text] : {std::pair{"topic", &input.topic},
                                  {"keywords", &input.keywords},
                                  {"product_info", &input.product_info}}) {
    TRY(CheckTextLength(key, *text, kMaxPromptChars));
  }
  const auto content = engine_.GenerateContent(request.context(), input);
  log::ErrorIfFailed(content, "generate content failed");
  if (!content && content.error().refusal() != nullptr) return content.error();
  return Ok(TRY_OR(content, AppErrorf(kErrLLMCall, "内容生成失败: {}", error)));
}

Result<Reply> CampaignHandler::ListContent(Request& request) {
  const uint64_t campaign = TRY(CampaignFilter(request));
  const std::string project = TRY(RequireProject(request));
  // A content's copy may be long, so the list is sent one content at a time.
  const auto rows = engine_.ListContent(
      request.context(),
      {.project_id = project, .campaign_id = campaign, .limit = request.IntQuery("limit", 0)});
  const auto ids = TRY(rows.Pluck<uint64_t>("id"), "list content");
  std::vector<std::string> tasks;
  for (const uint64_t id : ids) tasks.push_back(marketing::TaskIDForContent(id));
  auto review_status = engine_.ReviewStatusByTask(request.context(), tasks);
  http::PageStream answer(request);
  const auto view = [&](model::MarketingContent content) {
    const std::string task = marketing::TaskIDForContent(content.id);
    return marketing::MarketingContentView{std::move(content), review_status[task]};
  };
  return TRY(AddListedRows(answer, rows, ids, view), "list content");
}

Result<Reply> CampaignHandler::PublishContent(Request& request) {
  const uint64_t id = TRY(ContentID(request));
  const std::string project = TRY(RequireProject(request));
  const auto content =
      TRY(engine_.GetContent(request.context(), project, id, AppError(kErrNotFound, "内容不存在")));
  TRY(gates_.SocialMedia(request));
  TRY(publisher_.PublishContent(request.context(), content));
  return OkWithMsg("内容已发布");
}

Result<Reply> CampaignHandler::ScheduleContent(Request& request) {
  const uint64_t id = TRY(ContentID(request));
  const auto body = TRY(request.Bind<ScheduleRequest>(Required(&ScheduleRequest::scheduled_at)));
  const Time at = TRY_OR(
      Time::ParseRfc3339(body.scheduled_at),
      AppError(kErrInvalidRequest, "时间格式无效，请使用 RFC3339 格式 (如 2026-01-01T00:00:00Z)"));
  const std::string project = TRY(RequireProject(request));
  TRY(engine_.GetContent(request.context(), project, id,
                         AppErrorf(kErrNotFound, "内容不存在: {}", id)));
  TRY(gates_.Marketing(request));
  TRY(publisher_.SchedulePublish(request.context(), id, at));
  return OkWithMsg("发布时间已安排");
}

Result<model::MarketingCampaign> CampaignHandler::NamedCampaign(const Request& request) const {
  const uint64_t id = TRY_OR(request.UintParam("id"), AppError(kErrInvalidRequest, "活动ID无效"));
  const std::string project = TRY(RequireProject(request));
  const auto campaign = TRY(engine_.GetCampaign(request.context(), project, id));
  TRY(gates_.Marketing(request));
  return campaign;
}

}  // namespace loom::corvane::handler
