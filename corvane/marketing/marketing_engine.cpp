/*
 * Keeps campaigns and generated copy in the database and reads them back within one project. New
 * rows go through column length checks where a text has one, then through `rows_.Keep`, which gets
 * the byte weight of the texts and the insert as a callback. GenerateContent looks the campaign
 * up, has `writer_` produce the copy and stores it as a draft, which a publisher can later claim
 * by its status. Review statuses are not on the content row: they are read from connector audit
 * rows, matched by the task id that TaskIDForContent builds.
 */
#include "corvane/marketing/marketing_engine.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/model/connector.h"
#include "corvane/model/sales.h"

namespace loom::corvane::marketing {
namespace {

using model::CampaignStatus, model::MarketingCampaign, model::MarketingContent;

// GetCampaign gives this for another project's campaign as well, so a caller cannot tell that from
// an id that does not exist.
Error CampaignNotFound(uint64_t id) {
  return AppErrorf(kErrNotFound, "campaign not found: {}", id);
}

// Works for row types that carry both a campaign_id and a project_id, here contents and leads.
template <typename R>
db::Query<R> OfCampaign(const Context& ctx, const db::Database& db,
                        const MarketingCampaign& campaign) {
  // The project is matched too, so a row that names this campaign under another project is not
  // counted.
  return db.From<R>(ctx).Where("campaign_id = ? AND project_id = ?", campaign.id,
                               campaign.project_id);
}

}  // namespace

// Content 42 gives "marketing-content-42". Publisher sends this string with the connector call and
// ReviewStatusByTask searches for it, so another format would cut contents off from audit rows
// written earlier.
std::string TaskIDForContent(uint64_t content_id) {
  return fmt::format("marketing-content-{}", content_id);
}

Result<MarketingCampaign> MarketingEngine::CreateCampaign(const Context& ctx,
                                                          CreateCampaignInput input) const {
  // The checks read `input` and so must stay ahead of the initialiser, which moves the strings out
  // of it.
  TRY(db::CheckTextLength(MarketingCampaign::Table(), "name", input.name));
  TRY(db::CheckTextLength(MarketingCampaign::Table(), "type", input.type));
  // A new campaign is active from the start; there is no draft stage. Its settings begin as an
  // empty JSON object.
  MarketingCampaign campaign{.project_id = std::move(input.project_id),
                             .name = std::move(input.name),
                             .type = std::move(input.type),
                             .goal = std::move(input.goal),
                             .budget = input.budget,
                             .status = CampaignStatus::kActive,
                             .settings = "{}",
                             .start_time = db_.Now()};
  // The weight is in bytes: a name of 10 and a goal of 200 weigh 210, while the type is not
  // counted. The insert is a callback so that Keep decides whether it runs. It captures `campaign`
  // by reference because the log and the result below use the id, which the initialiser leaves
  // unset.
  TRY(rows_.Keep(ctx, campaign.project_id, campaign.name.size() + campaign.goal.size(),
                 [&] { return db_.Create(ctx, campaign); }),
      "create campaign");
  log::Info("marketing campaign created",
            {{"id", campaign.id}, {"name", campaign.name}, {"type", campaign.type}});
  return campaign;
}

db::Query<MarketingCampaign> MarketingEngine::ListCampaigns(const Context& ctx,
                                                            const ListFilter& filter) const {
  return Newest<MarketingCampaign>(ctx, db_, filter);
}

Result<MarketingCampaign> MarketingEngine::GetCampaign(const Context& ctx,
                                                       std::string_view project_id,
                                                       uint64_t id) const {
  // Three outcomes stay apart: a failed query returns here, no row becomes "not found" below, and
  // a row is given back.
  const auto campaign = TRY(db_.From<MarketingCampaign>(ctx)
                                .WhereID(id)
                                .Where("project_id = ?", project_id)
                                .FirstOrNone(),
                            "get campaign");
  if (!campaign) return CampaignNotFound(id);
  return *campaign;
}

// The update matches on the id alone, so the campaign must already have been loaded for the
// caller's project, as GetCampaign does.
Result<void> MarketingEngine::UpdateCampaignStatus(const Context& ctx,
                                                   const MarketingCampaign& campaign,
                                                   std::string_view status) const {
  // The value is checked but not the transition: a completed campaign can be made active again.
  if (!IsOneOf(status,
               {CampaignStatus::kActive, CampaignStatus::kPaused, CampaignStatus::kCompleted})) {
    return AppErrorf(kErrValidation, "invalid status: {} (valid: active/paused/completed)",
                     Echoed(status));
  }
  const int64_t changed =
      TRY(db_.From<MarketingCampaign>(ctx).WhereID(campaign.id).Update({{"status", status}}),
          "update campaign status");
  // No changed row is taken to mean that the campaign went away after the caller loaded it.
  if (changed == 0) return CampaignNotFound(campaign.id);
  log::Info("campaign status updated", {{"campaign_id", campaign.id}, {"status", status}});
  return {};
}

// Runs five separate queries outside a transaction, so under concurrent writes the figures may not
// agree with one another. A failed one falls back to 0 by itself and leaves the others standing.
CampaignStats MarketingEngine::GetCampaignStats(const Context& ctx,
                                                const MarketingCampaign& campaign) const {
  // Both bases are const and serve several figures. The status conditions below therefore go into
  // derived queries and do not narrow the later ones.
  const auto contents = OfCampaign<MarketingContent>(ctx, db_, campaign);
  const auto leads = OfCampaign<model::LeadInfo>(ctx, db_, campaign);
  return {.campaign_id = campaign.id,
          .total_content = contents.Count().value_or(0),
          .published_content =
              contents.Where("status = ?", model::ContentStatus::kPublished).Count().value_or(0),
          .total_leads = leads.Count().value_or(0),
          .qualified_leads =
              leads.Where("status = ?", model::LeadStatus::kQualified).Count().value_or(0),
          .avg_lead_score = leads.Aggregate<double>("AVG(score)").value_or(0)};
}

Result<MarketingContent> MarketingEngine::GenerateContent(const Context& ctx,
                                                          const GenerateContentInput& input) const {
  // The campaign itself is not needed. The lookup stops a request for a missing or foreign
  // campaign before the model is called, and the length checks stand ahead of the call for the
  // same reason.
  TRY(GetCampaign(ctx, input.project_id, input.campaign_id), "campaign not found");
  TRY(db::CheckTextLength(MarketingContent::Table(), "channel", input.channel));
  TRY(db::CheckTextLength(MarketingContent::Table(), "target_audience", input.target));
  const std::string copy = TRY(writer_.GenerateContent(ctx, input), "generate content");
  // The title is derived from the copy, while the body keeps the copy whole, including the line
  // the title came from. `metrics` stays an empty object until a publication writes its note
  // there.
  MarketingContent content{.campaign_id = input.campaign_id,
                           .project_id = input.project_id,
                           .title = TitleOf(copy),
                           .body = copy,
                           .content_type = input.content_type,
                           .channel = input.channel,
                           .status = model::ContentStatus::kDraft,
                           .target_audience = input.target,
                           .keywords = input.keywords,
                           .metrics = "{}"};
  // Title and body both count, although the title is taken from the body: a 30-byte title and a
  // 1200-byte body weigh 1230 before audience and keywords are added.
  const uint64_t kept = content.title.size() + content.body.size() +
                        content.target_audience.size() + content.keywords.size();
  TRY(rows_.Keep(ctx, content.project_id, kept, [&] { return db_.Create(ctx, content); }),
      "save content");
  log::Info(
      "marketing content generated",
      {{"id", content.id}, {"campaign_id", content.campaign_id}, {"type", content.content_type}});
  return content;
}

// A content of another project matches no row and so gives `missing` too.
Result<MarketingContent> MarketingEngine::GetContent(const Context& ctx,
                                                     std::string_view project_id, uint64_t id,
                                                     const Error& missing) const {
  return db_.From<MarketingContent>(ctx)
      .WhereID(id)
      .Where("project_id = ?", project_id)
      .FirstOr(missing);
}

db::Query<MarketingContent> MarketingEngine::ListContent(const Context& ctx,
                                                         const ListFilter& filter) const {
  return Newest<MarketingContent>(ctx, db_, filter);
}

std::map<std::string, std::string> MarketingEngine::ReviewStatusByTask(
    const Context& ctx, const std::vector<std::string>& task_ids) const {
  using Call = model::ConnectorCallStatus;
  // An empty IN list is not valid SQL in many databases, and there is nothing to look up anyway.
  if (task_ids.empty()) return {};
  // Newest first matters: try_emplace below keeps the first status seen for a task. With call 9
  // pending and call 7 failed, the task reads "pending_review".
  const auto calls = db_.From<model::ConnectorAuditLog>(ctx)
                         .Where("task_id IN ?", task_ids)
                         .Order("id DESC")
                         .Find();
  if (!log::WarnIfFailed(calls, "query connector audit logs for review status failed")) return {};

  std::map<std::string, std::string> statuses;
  for (const model::ConnectorAuditLog& call : *calls) {
    // Pending is the one status that is renamed; the others pass through as stored. A status in
    // neither branch is passed over, so an older call of the same task may then supply the answer.
    if (call.status == Call::kPending) {
      statuses.try_emplace(call.task_id, "pending_review");
    } else if (IsOneOf(call.status,
                       {Call::kApproved, Call::kExecuted, Call::kRejected, Call::kFailed})) {
      statuses.try_emplace(call.task_id, call.status);
    }
  }
  return statuses;
}

}  // namespace loom::corvane::marketing
