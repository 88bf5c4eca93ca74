#pragma once

#include <optional>
#include <string_view>

#include "base/db/database.h"
#include "corvane/config/media_pricing.h"

namespace loom::corvane::repository {

// The one stored price list that overrides the configured prices for every project. Thread-safe.
class MediaPriceRepository {
 public:
  explicit MediaPriceRepository(db::Database db) : db_(std::move(db)) {}

  // Nothing when no list is stored.
  Result<std::optional<config::MediaPricingConfig>> Load(const Context& ctx) const;
  Result<void> Save(const Context& ctx, const config::MediaPricingConfig& prices) const;

 private:
  db::Database db_;
};

// Decides who may change that list. Thread-safe.
class MediaPricingAuthorizer {
 public:
  explicit MediaPricingAuthorizer(db::Database db) : db_(std::move(db)) {}

  // Admits "system" and the project's owner. The text of a refusal is its reason, for the user.
  Result<void> Authorize(const Context& ctx, std::string_view project_id,
                         std::string_view operator_id) const;

 private:
  db::Database db_;
};

}  // namespace loom::corvane::repository
