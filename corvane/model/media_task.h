#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// What a media task produces.
struct MediaType {
  static constexpr auto kImage = "image";
  static constexpr auto kVideo = "video";
  static constexpr auto kMusic = "music";
};

// The statuses that end a media task. While it runs, it has whatever status the media service
// reports.
struct MediaStatus {
  static constexpr auto kSucceeded = "succeeded";
  static constexpr auto kFailed = "failed";
  static constexpr auto kExpired = "expired";
  static constexpr auto kCancelled = "cancelled";
  static constexpr auto kTimeouted = "timeouted";
};

// Whether `status` is one of MediaStatus.
bool IsTerminalMediaStatus(std::string_view status);

// The generation of an image, a video or music. Once `done_at` is set, the status never changes
// again.
struct MediaTask {
  uint64_t id = 0;
  std::string task_id;
  std::string provider_task_id;
  std::string project_id;
  std::string task_type;  // A MediaType.
  std::string status;     // See MediaStatus.
  std::string prompt;
  std::string product_path;
  std::string error;
  int64_t usage_units = 0;
  // Price tier of the media price list (for example "1K", "720p_le5", "per_track").
  std::string price_tier;
  double unit_price = 0;  // In yuan.
  double cost = 0;        // In yuan; 0 until priced.
  std::string created_by;
  Time created_at;
  Time updated_at;
  std::optional<Time> done_at;  // Set when the status becomes terminal.

  static const db::Table<MediaTask>& Table();
};

}  // namespace loom::corvane::model
