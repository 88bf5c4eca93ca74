#pragma once

#include <array>
#include <string>

#include "base/core/clock.h"
#include "corvane/connector/email/smtp.h"
#include "corvane/connector/instance.h"

namespace loom::corvane::connector {

// Sends mail through the one SMTP server that its configuration names. It receives nothing.
class EmailConnector final : public ConnectorInstance {
 public:
  // The members of a configuration that it reads.
  static constexpr std::array<std::string_view, 7> kSettings = {
      "smtp_host", "smtp_port", "use_ssl", "username", "password", "from_name", "from_address"};

  // Reaches the mail server's addresses that `guard` admits.
  EmailConnector(std::string connector_id, const Json& config, Clock& clock,
                 http::AddressGuard guard);

  std::string ID() const override { return connector_id_; }
  const std::vector<ToolDefinition>& Tools() const override;
  Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request) override;
  // Only sees whether the server takes a connection.
  Result<void> Health(const Context& ctx) override;

 private:
  Result<ExecuteResult> SendEmail(const Context& ctx, const Json& params) const;
  Result<ExecuteResult> SendNotification(const Context& ctx, const Json& params) const;
  Mail Addressed(const Json& params) const;
  Result<ExecuteResult> Deliver(const Context& ctx, const Mail& mail) const;

  const std::string connector_id_;
  const SmtpAccount account_;
  const std::string from_name_;
  const std::string from_address_;
  Clock& clock_;
};

}  // namespace loom::corvane::connector
