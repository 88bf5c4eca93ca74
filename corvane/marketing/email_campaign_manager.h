#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "corvane/connector/registry.h"
#include "corvane/marketing/compliance.h"

namespace loom::corvane::marketing {

struct SendEmailInput {
  std::string project_id;
  std::string recipient_email;
  std::string subject;
  std::string body;
  std::string region;
};
JSON_FIELDS(SendEmailInput, project_id, recipient_email, subject, body, region);

enum class SendMode {
  kSent,
  kPendingReview,
  kSimulated,  // There is no e-mail connector.
};

// "sent", "pending_review" or "simulated".
std::string_view NameOf(SendMode mode);

// An address as logs may show it: "ali***@example.com".
std::string MaskEmail(std::string_view address);

// Sends one marketing mail to one person, within the rules of their region. Thread-safe.
class EmailCampaignManager {
 public:
  explicit EmailCampaignManager(connector::Registry& connectors) : connectors_(connectors) {}

  // Gives what became of the mail, or why the region forbids it.
  Result<std::variant<SendMode, ComplianceError>> SendMarketingEmail(
      const Context& ctx, const SendEmailInput& input) const;

 private:
  Result<SendMode> Send(const Context& ctx, const SendEmailInput& input) const;

  connector::Registry& connectors_;
};

}  // namespace loom::corvane::marketing
