/*
 * Turns loose JSON settings into a PolymarketConfig whose numbers lie in range. Read starts from
 * the defaults and replaces a number when the given one passes its test; it reports no error, so a
 * mistaken setting shows up as a default. The poll interval is instead pulled to the nearest
 * bound.
 */
#include "corvane/connector/market/config.h"

#include <algorithm>

#include "base/core/number.h"

namespace loom::corvane::connector::market {
namespace {

constexpr Duration kMinPollInterval = 60s;
constexpr Duration kMaxPollInterval = Days(36500);  // Keeps sums with it from overflowing.
constexpr int64_t kMaxTimeoutSeconds = 60;
constexpr int64_t kMaxItems = 200;
constexpr int64_t kMaxGapMillis = 60000;

}  // namespace

PolymarketConfig PolymarketConfig::Read(const Json& config) {
  PolymarketConfig read{.proxy_url = config["proxy_url"].String(),
                        .endpoint_base_override = config["endpoint_base_override"].String()};
  // Zero keeps the default of 300 s; 10 and -5 both become 60 s.
  if (const int64_t seconds = config["poll_interval_sec"].Int(); seconds != 0) {
    read.poll_interval =
        std::clamp(Seconds(static_cast<double>(seconds)), kMinPollInterval, kMaxPollInterval);
  }
  if (const int64_t seconds = config["http_timeout_sec"].Int();
      seconds >= 1 && seconds <= kMaxTimeoutSeconds) {
    read.http_timeout = seconds * 1s;
  }
  if (const int64_t items = config["max_items"].Int(); items >= 1 && items <= kMaxItems) {
    read.max_items = items;
  }
  // The fallback is -1 because 0 is a valid gap; -1 fails the test and so keeps the default.
  if (const int64_t millis = config["min_egress_gap_ms"].LenientInt().value_or(-1);
      millis >= 0 && millis <= kMaxGapMillis) {
    read.min_egress_gap = millis * 1ms;
  }
  if (const double threshold = config["price_move_threshold"].LenientDouble().value_or(0);
      threshold > 0 && threshold <= 1) {
    read.price_move_threshold = threshold;
  }
  return read;
}

}  // namespace loom::corvane::connector::market
