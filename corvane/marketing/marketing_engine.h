#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/marketing/content_generator.h"
#include "corvane/marketing/listing.h"
#include "corvane/model/marketing.h"

namespace loom::corvane::marketing {

struct CreateCampaignInput {
  std::string project_id;
  std::string name;
  std::string type;
  std::string goal;
  double budget = 0;
};
JSON_FIELDS(CreateCampaignInput, project_id, name, type, goal, budget);

struct GenerateContentInput : Brief {
  uint64_t campaign_id = 0;
  std::string project_id;
};
JSON_FIELDS(GenerateContentInput, campaign_id, project_id, JSON_BASE(Brief));

struct CampaignStats {
  uint64_t campaign_id = 0;
  int64_t total_content = 0;
  int64_t published_content = 0;
  int64_t total_leads = 0;
  int64_t qualified_leads = 0;
  double avg_lead_score = 0;
};
JSON_FIELDS(CampaignStats, campaign_id, total_content, published_content, total_leads,
            qualified_leads, avg_lead_score);

struct MarketingContentView {
  model::MarketingContent content;
  std::string review_status;  // Of its latest connector call; empty when it had none.
};
JSON_FIELDS(MarketingContentView, JSON_INLINE(content), OMIT_EMPTY(review_status));

// Ties a content to the audit rows of its publication.
std::string TaskIDForContent(uint64_t content_id);

// Keeps a project's campaigns and the copy written for them. What belongs to another project counts
// as missing. What a campaign and a content keep of their texts is weighed against the project's
// room in `rows` (config::RowRoom), and one past it is refused and writes nothing. Thread-safe.
class MarketingEngine {
 public:
  MarketingEngine(db::Database db, const config::RowRoom& rows, const ContentGenerator& writer)
      : db_(std::move(db)), rows_(rows), writer_(writer) {}

  Result<model::MarketingCampaign> CreateCampaign(const Context& ctx,
                                                  CreateCampaignInput input) const;
  // A campaign may carry long texts, so a list reads the rows one at a time.
  db::Query<model::MarketingCampaign> ListCampaigns(const Context& ctx,
                                                    const ListFilter& filter) const;
  Result<model::MarketingCampaign> GetCampaign(const Context& ctx, std::string_view project_id,
                                               uint64_t id) const;
  Result<void> UpdateCampaignStatus(const Context& ctx, const model::MarketingCampaign& campaign,
                                    std::string_view status) const;
  // A figure that cannot be read stays 0.
  CampaignStats GetCampaignStats(const Context& ctx,
                                 const model::MarketingCampaign& campaign) const;

  // Stores what the model writes as a draft.
  Result<model::MarketingContent> GenerateContent(const Context& ctx,
                                                  const GenerateContentInput& input) const;
  // Fails with `missing` when the project has no such content.
  Result<model::MarketingContent> GetContent(const Context& ctx, std::string_view project_id,
                                             uint64_t id, const Error& missing) const;
  db::Query<model::MarketingContent> ListContent(const Context& ctx,
                                                 const ListFilter& filter) const;
  // The review status of each of the tasks (TaskIDForContent) that has one; none where it cannot
  // be read.
  std::map<std::string, std::string> ReviewStatusByTask(
      const Context& ctx, const std::vector<std::string>& task_ids) const;

 private:
  const db::Database db_;
  const config::RowRoom& rows_;
  const ContentGenerator& writer_;
};

}  // namespace loom::corvane::marketing
