#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// How far a lead has been followed up.
struct LeadStatus {
  static constexpr auto kNew = "new";
  static constexpr auto kContacted = "contacted";
  static constexpr auto kQualified = "qualified";
  static constexpr auto kLost = "lost";
};

// A sales lead captured by marketing.
struct LeadInfo {
  uint64_t id = 0;
  std::string project_id;
  uint64_t campaign_id = 0;
  std::string source;
  std::string company_name;
  std::string contact_name;
  std::string email;
  std::string phone;
  std::string industry;
  int64_t score = 0;
  std::string status;  // A LeadStatus.
  std::string notes;
  std::string extra;  // JSON object of further details.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<LeadInfo>& Table();
};

// The stages of a deal, in order; it ends won or lost.
struct CrmStage {
  static constexpr auto kLead = "lead";
  static constexpr auto kOpportunity = "opportunity";
  static constexpr auto kProposal = "proposal";
  static constexpr auto kWon = "won";
  static constexpr auto kLost = "lost";
};

// The chance, in percent, of winning a deal at `stage`; 0 for an unknown stage.
double CrmStageDefaultProbability(std::string_view stage);

// A deal in the sales pipeline.
struct CrmPipeline {
  uint64_t id = 0;
  std::string pipeline_id;
  std::string project_id;
  std::string lead_id;
  std::string stage;  // A CrmStage.
  int64_t score = 0;
  std::string owner_role_id;
  uint64_t campaign_id = 0;
  double amount = 0;       // In yuan.
  double probability = 0;  // Win probability in percent.
  std::string stage_log;   // JSON list of stage changes.
  std::string company_name;
  std::string contact;
  std::string email;
  std::optional<Time> won_at;
  std::string lost_reason;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<CrmPipeline>& Table();
};

}  // namespace loom::corvane::model
