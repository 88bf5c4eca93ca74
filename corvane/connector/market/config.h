#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/core/duration.h"
#include "base/json/json.h"

namespace loom::corvane::connector::market {

struct PolymarketConfig {
  // The members of a configuration that Read reads.
  static constexpr std::array<std::string_view, 7> kSettings = {
      "proxy_url", "endpoint_base_override", "poll_interval_sec",   "http_timeout_sec",
      "max_items", "min_egress_gap_ms",      "price_move_threshold"};

  // A value that cannot be read or lies out of range leaves the default.
  static PolymarketConfig Read(const Json& config);

  std::string proxy_url;
  Duration poll_interval = 300s;
  Duration http_timeout = 15s;
  int64_t max_items = 50;
  Duration min_egress_gap = 1200ms;  // 0 turns pacing off.
  double price_move_threshold = 0.05;
  // Never used as an address: a connector that has one refuses all work.
  std::string endpoint_base_override;
};

}  // namespace loom::corvane::connector::market
