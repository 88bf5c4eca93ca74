/*
 * Maps campaigns, their content and the channels for publishing to their tables. Content refers to
 * its campaign by the numeric `id`, while all three tables hold the project as a string. The times
 * that may not have come yet are optional members, so they can be unset rather than year 1.
 */
#include "corvane/model/marketing.h"

namespace loom::corvane::model {

const db::Table<MarketingCampaign>& MarketingCampaign::Table() {
  // `type` is required and defaults to "content". `status` defaults to "active" in the column,
  // while the member of a newly built campaign is still empty.
  static const db::Table<MarketingCampaign> table{
      "marketing_campaigns",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(name).Varchar(255).NotNull(),
          COLUMN(type).Varchar(32).NotNull().Default("content"),
          COLUMN(goal),
          COLUMN(budget).Default(0),
          COLUMN(status).Varchar(32).Default(CampaignStatus::kActive),
          COLUMN(settings).Jsonb(),
          COLUMN(start_time),
          COLUMN(end_time),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<MarketingContent>& MarketingContent::Table() {
  // `project_id` repeats what the campaign already knows, so a project's content can be listed
  // without a join; whoever writes a row must keep the two in agreement. A draft can have neither
  // `scheduled_at` nor `published_at`.
  static const db::Table<MarketingContent> table{
      "marketing_contents",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(campaign_id).Index().NotNull(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(title).Varchar(512).NotNull(),
          COLUMN(body),
          COLUMN(content_type).Varchar(32).NotNull(),
          COLUMN(channel).Varchar(64),
          COLUMN(status).Varchar(32).Default(ContentStatus::kDraft),
          COLUMN(target_audience).Varchar(255),
          COLUMN(keywords),
          COLUMN(metrics).Jsonb(),
          COLUMN(scheduled_at),
          COLUMN(published_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<MarketingChannel>& MarketingChannel::Table() {
  // `credentials` is hidden, which keeps it out of the JSON form; the test of secrets fails if
  // that is lost. `daily_limit` defaults to 0, so a channel stored without a limit is unlimited,
  // not blocked.
  static const db::Table<MarketingChannel> table{
      "marketing_channels",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(platform).Varchar(64).NotNull(),
          COLUMN(name).Varchar(255),
          COLUMN(credentials).Hidden(),
          COLUMN(daily_limit).Default(0),
          COLUMN(daily_count).Default(0),
          COLUMN(last_reset_at),
          COLUMN(status).Varchar(32).Default("active"),
          COLUMN(settings).Jsonb(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
