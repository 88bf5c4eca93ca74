#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/llm/gateway.h"
#include "corvane/marketing/listing.h"
#include "corvane/model/sales.h"
#include "corvane/service/websearch/web_search_service.h"

namespace loom::corvane::marketing {

struct SearchLeadsInput {
  std::string project_id;
  uint64_t campaign_id = 0;
  std::string keywords;
  std::string industry;
  std::string region;
  int64_t limit = 0;  // How many to ask for; 5 unless above 0. All that come are kept.
};
JSON_FIELDS(SearchLeadsInput, project_id, campaign_id, keywords, industry, region, limit);

// The number that a model's answer begins with, kept within 0 to 100.
std::optional<int64_t> ParseLeadScore(std::string_view answer);

// Finds, scores and tracks a project's prospective customers. What the leads found keep is weighed
// against the project's room in `rows` (config::RowRoom), and leads past it are refused and none
// of them is written. Thread-safe.
class LeadGenerator {
 public:
  LeadGenerator(db::Database db, const config::RowRoom& rows, llm::Gateway& llm,
                const websearch::WebSearchService& search)
      : db_(std::move(db)), rows_(rows), llm_(llm), search_(search) {}

  // A model condenses web search results into leads. Without results it makes leads up, which their
  // source "llm_generated" then says.
  Result<std::vector<model::LeadInfo>> SearchAndSaveLeads(const Context& ctx,
                                                          const SearchLeadsInput& input) const;

  db::Query<model::LeadInfo> ListLeads(const Context& ctx, const ListFilter& filter) const;
  // Another project's lead counts as missing.
  Result<model::LeadInfo> GetLead(const Context& ctx, std::string_view project_id,
                                  uint64_t id) const;

  // A score of 70 or more qualifies the lead. Gives the lead as it is stored afterwards.
  Result<model::LeadInfo> ScoreAndSaveLead(const Context& ctx, const model::LeadInfo& lead) const;
  Result<void> UpdateLeadStatus(const Context& ctx, uint64_t id, std::string_view status) const;

 private:
  Result<std::vector<model::LeadInfo>> SearchLeads(const Context& ctx,
                                                   const SearchLeadsInput& input) const;
  std::string UsableSearchResults(const Context& ctx, std::string_view keywords) const;
  Result<int64_t> ScoreLead(const Context& ctx, const model::LeadInfo& lead) const;
  Result<std::string> Ask(const Context& ctx, std::string purpose, std::string task_type,
                          std::string system, const std::string& prompt) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  llm::Gateway& llm_;
  const websearch::WebSearchService& search_;
};

}  // namespace loom::corvane::marketing
