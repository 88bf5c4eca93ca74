#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/core/duration.h"
#include "base/json/json.h"

namespace loom::corvane::tools {

// What an agent may say about an order. The price and the approval are never its to name.
struct OrderIntent {
  static constexpr int64_t kMinLifetimeMinutes = 5;
  static constexpr int64_t kMaxLifetimeMinutes = 2016;
  static constexpr int64_t kDefaultLifetimeMinutes = 240;

  static Result<OrderIntent> Read(const Json& arguments);

  std::string side;
  std::string condition_id;
  std::string token_id;
  std::string category;
  std::string outcome;
  double notional_usd = 0;
  double confidence = 0;
  std::vector<std::string> evidence_urls;
  Duration lifetime{};
};

}  // namespace loom::corvane::tools
