#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// Whether a campaign is running.
struct CampaignStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kPaused = "paused";
  static constexpr auto kCompleted = "completed";
};

// A marketing campaign.
struct MarketingCampaign {
  uint64_t id = 0;
  std::string project_id;
  std::string name;
  std::string type;
  std::string goal;
  double budget = 0;     // In yuan.
  std::string status;    // A CampaignStatus.
  std::string settings;  // JSON object.
  std::optional<Time> start_time;
  std::optional<Time> end_time;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<MarketingCampaign>& Table();
};

// How far a piece of content is from being public.
struct ContentStatus {
  static constexpr auto kDraft = "draft";
  static constexpr auto kScheduled = "scheduled";
  static constexpr auto kPublishing = "publishing";
  static constexpr auto kPublished = "published";
  static constexpr auto kFailed = "failed";
};

// A piece of content made for a campaign.
struct MarketingContent {
  uint64_t id = 0;
  uint64_t campaign_id = 0;
  std::string project_id;
  std::string title;
  std::string body;
  std::string content_type;
  std::string channel;
  std::string status;  // A ContentStatus.
  std::string target_audience;
  std::string keywords;
  std::string metrics;  // JSON object of reach metrics.
  std::optional<Time> scheduled_at;
  std::optional<Time> published_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<MarketingContent>& Table();
};

// A channel to publish on, with its daily limit.
struct MarketingChannel {
  uint64_t id = 0;
  std::string project_id;
  std::string platform;
  std::string name;
  std::string credentials;
  int64_t daily_limit = 0;  // 0 means no limit.
  int64_t daily_count = 0;
  std::optional<Time> last_reset_at;
  std::string status;
  std::string settings;  // JSON object.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<MarketingChannel>& Table();
};

}  // namespace loom::corvane::model
