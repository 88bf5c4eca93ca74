/*
 * Sends one marketing mail through the active e-mail connector, after the region's rules have had
 * their say. SendMarketingEmail runs the compliance check first and calls Send only if nothing
 * forbids the mail. It then logs the outcome with the recipient masked.
 */
#include "corvane/marketing/email_campaign_manager.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"

namespace loom::corvane::marketing {

std::string_view NameOf(SendMode mode) {
  if (mode == SendMode::kSent) return "sent";
  return mode == SendMode::kPendingReview ? "pending_review" : "simulated";
}

// Keeps three characters of a local part longer than three, else one: "alice" becomes "ali***" and
// "bob" becomes "b***". The domain stays readable. Text without "@" or with nothing before it is
// hidden completely.
std::string MaskEmail(std::string_view address) {
  const auto parts = SplitOnce(address, "@");
  if (!parts || parts->first.empty()) return "***";
  const auto& [local, domain] = *parts;
  return fmt::format("{}***@{}", CutChars(local, CountChars(local) > 3 ? 3 : 1), domain);
}

Result<std::variant<SendMode, ComplianceError>> EmailCampaignManager::SendMarketingEmail(
    const Context& ctx, const SendEmailInput& input) const {
  if (const std::optional<ComplianceError> objection = ComplianceCheck(input.region)) {
    // A refusal is returned as a value and not as an error, so callers must check which
    // alternative of the variant they hold.
    if (!objection->allowed) return *objection;
    log::Warn("compliance warning (Allowed=true): sending with opt-in reminder",
              {{"region", objection->region}});
  }
  const SendMode mode = TRY(Send(ctx, input), "send email via connector");
  log::Info("marketing email send outcome", {{"to", MaskEmail(input.recipient_email)},
                                             {"subject", input.subject},
                                             {"region", input.region},
                                             {"mode", NameOf(mode)}});
  return mode;
}

Result<SendMode> EmailCampaignManager::Send(const Context& ctx, const SendEmailInput& input) const {
  const auto mail = connectors_.GetActiveByProvider("email");
  // Without a connector the call still succeeds, and only the mode tells the caller that nothing
  // was sent.
  if (!mail) {
    log::Warn("email connector not registered, email sending is simulated");
    return SendMode::kSimulated;
  }
  // The footer goes into the connector's parameters only, and the caller's input keeps its body.
  const Json params{{"to", input.recipient_email},
                    {"subject", input.subject},
                    {"body", EnsureUnsubscribeLink(input.body)}};
  const connector::ExecuteResult result = TRY(connectors_.Execute(
      ctx, {.connector_id = mail->row->connector_id, .tool = "send_email", .params = params}));
  // TRY above covers a call that could not be made, this one a call that ran and reported failure.
  // The fixed text stands in when the connector gives no reason.
  if (result.failed()) return Error(FirstNonEmpty({result.error, "连接器返回空结果"}));
  return result.pending_review() ? SendMode::kPendingReview : SendMode::kSent;
}

}  // namespace loom::corvane::marketing
