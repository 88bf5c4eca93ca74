#pragma once

#include <atomic>
#include <string>

#include "corvane/connector/instance.h"
#include "corvane/connector/twitter/twitter_client.h"

namespace loom::corvane::connector {

// Reads and writes for one Twitter account. Every failure is a "failed" result. In a dry run the
// writes are acknowledged without being sent.
class TwitterConnector final : public ConnectorInstance {
 public:
  TwitterConnector(TwitterConfig config, const Clock& clock, const http::AddressGuard& guard)
      : client_(std::move(config), clock, guard) {}

  std::string ID() const override { return model::ConnectorType::kTwitter; }
  const std::vector<ToolDefinition>& Tools() const override;
  // Runs only the reads.
  Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request) override;
  // Runs only the writes.
  Result<ExecuteResult> ExecuteApproved(const Context& ctx, const ExecuteRequest& request) override;
  Result<void> Health(const Context& ctx) override;

 private:
  ExecuteResult DryRunReceipt(const std::string& tool);

  TwitterClient client_;
  std::atomic<int64_t> dry_runs_ = 0;
};

}  // namespace loom::corvane::connector
