#pragma once

#include <cstdint>
#include <string_view>

#include "base/db/database.h"
#include "corvane/connector/registry.h"
#include "corvane/model/marketing.h"

namespace loom::corvane::marketing {

// Sends contents out through the connector of their channel, and notes the outcome in their
// `metrics`. A content is claimed before it is sent, so of racing publications one sends.
// Thread-safe.
class Publisher {
 public:
  Publisher(db::Database db, connector::Registry& connectors)
      : db_(std::move(db)), connectors_(connectors) {}

  // A content that could not be sent ends "failed" and may be published again. One whose send waits
  // for a reviewer counts as published.
  Result<void> PublishContent(const Context& ctx, const model::MarketingContent& content) const;

  // Only records the time: nothing publishes by itself.
  Result<void> SchedulePublish(const Context& ctx, uint64_t content_id, Time at) const;

  // Fails the contents that an interrupted process left "publishing", and counts them.
  Result<int64_t> RecoverStuckPublishing(const Context& ctx) const;

 private:
  struct Channel;

  Result<Json> Send(const Context& ctx, const model::MarketingContent& content) const;
  Result<Json> SendThrough(const Context& ctx, const model::MarketingContent& content,
                           const Channel& channel, const std::string& connector_id) const;
  Result<Json> BuildPublishParams(const Context& ctx, const model::MarketingContent& content) const;
  Result<Json> EmailParams(const Context& ctx, const model::MarketingContent& content) const;
  Error MarkFailed(uint64_t content_id, std::string_view detail, std::string refusal) const;
  Error WrongState(const Context& ctx, uint64_t content_id, std::string_view action) const;
  db::Query<model::MarketingContent> Row(const Context& ctx, uint64_t content_id) const;

  const db::Database db_;
  connector::Registry& connectors_;
};

}  // namespace loom::corvane::marketing
