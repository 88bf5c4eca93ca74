/*
 * Stores leads and deals, and supplies the usual chance of winning at each stage of a deal. A deal
 * carries its own company, contact and email columns beside lead_id, so a later change to the lead
 * does not reach the deal by itself. The default chance is not applied by the table either; the
 * caller looks it up and stores it.
 */
#include "corvane/model/sales.h"

namespace loom::corvane::model {

const db::Table<LeadInfo>& LeadInfo::Table() {
  static const db::Table<LeadInfo> table{
      "lead_infos",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(campaign_id).Index(),
          COLUMN(source).Varchar(255),
          COLUMN(company_name).Varchar(255),
          COLUMN(contact_name).Varchar(128),
          COLUMN(email).Varchar(255),
          COLUMN(phone).Varchar(64),
          COLUMN(industry).Varchar(128),
          COLUMN(score).Default(0),
          COLUMN(status).Varchar(32).Default(LeadStatus::kNew),
          COLUMN(notes),
          COLUMN(extra).Jsonb(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// Compares the text of the stage exactly, including case: "proposal" gives 60, while "Proposal"
// gives 0.
double CrmStageDefaultProbability(std::string_view stage) {
  if (stage == CrmStage::kLead) return 10;
  if (stage == CrmStage::kOpportunity) return 30;
  if (stage == CrmStage::kProposal) return 60;
  if (stage == CrmStage::kWon) return 100;
  // A lost deal ends here as well, so a result of 0 does not tell a lost deal from an unknown
  // stage.
  return 0;
}

const db::Table<CrmPipeline>& CrmPipeline::Table() {
  // Both lead_id and campaign_id are indexed without being unique, so several deals may come from
  // one lead. Five digits with two decimals let probability hold 100.00; four digits would stop at
  // 99.99.
  static const db::Table<CrmPipeline> table{
      "crm_pipelines",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(pipeline_id).Varchar(64).Unique().NotNull(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(lead_id).Varchar(64).Index(),
          COLUMN(stage).Varchar(16).Index().NotNull(),
          COLUMN(score).Default(0),
          COLUMN(owner_role_id).Varchar(64).Index(),
          COLUMN(campaign_id).Index(),
          COLUMN(amount).Decimal(14, 2).Default(0),
          COLUMN(probability).Decimal(5, 2).Default(0),
          COLUMN(stage_log).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(company_name).Varchar(255),
          COLUMN(contact).Varchar(128),
          COLUMN(email).Varchar(255),
          COLUMN(won_at),
          COLUMN(lost_reason).Varchar(255),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
