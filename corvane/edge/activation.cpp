#include "corvane/edge/activation.h"

#include "base/crypto/digest.h"
#include "base/log/log.h"
#include "corvane/edge/credentials.h"
#include "corvane/edge/limits.h"
#include "corvane/errors/errors.h"
#include "corvane/model/edge.h"

namespace loom::corvane::edge {

Activation::Activation(db::Database db, Clock& clock, const config::PlatformConfig& platform,
                       const config::EdgeConfig& limits)
    : db_(std::move(db)),
      platform_(platform),
      limits_(WithDefaults(limits)),
      ip_limiter_(clock, limits_.activate_rate_window, limits_.activate_ip_per_window),
      code_limiter_(clock, limits_.activate_rate_window, limits_.activate_code_per_window) {}

Result<void> Activation::Admit(std::string_view client_ip) {
  const bool has_code = !platform_.edge_activation_code.empty();
  const bool has_token = !platform_.edge_token.empty();
  if (!has_code || !has_token) {
    log::Warn("edge register: activation exchange not configured, rejected",
              {{"code_configured", has_code}, {"token_configured", has_token}});
    return AppError(kErrForbidden, "边缘激活换发未启用");
  }
  if (!ip_limiter_.Allow(fmt::format("edge-activate-ip:{}", client_ip))) {
    log::Warn("edge register: too many attempts from one address", {{"ip", client_ip}});
    return Fail(kErrTooManyReqs);
  }
  return {};
}

Result<IssuedToken> Activation::Activate(const Context& ctx,
                                         const protocol::ActivateRequest& request) {
  if (request.client_id.empty() || request.activation_code.empty()) {
    return AppError(kErrValidation, "client_id 与 activation_code 必填");
  }
  if (!FitsDeviceRow({request.client_id, request.device_name, request.version})) {
    return AppError(kErrValidation, "client_id/device_name/version 超长");
  }
  TRY(CheckCode(request));

  Result<IssuedToken> issued = IssueDeviceToken(ctx, request);
  if (issued) {
    log::Info("edge register: activation accepted, device token issued",
              {{"client_id", request.client_id},
               {"device_name", request.device_name},
               {"version", request.version},
               {"expires_at", Time::FromUnix(issued->expires_at)}});
  } else if (!issued.error().IsAppError()) {
    log::Error("edge register: issue device token failed",
               {{"error", issued.error()}, {"client_id", request.client_id}});
    return AppError(kErrInternal, "设备凭据颁发失败");
  }
  return issued;
}

Result<void> Activation::CheckCode(const protocol::ActivateRequest& request) {
  if (!crypto::ConstantTimeEqual(request.activation_code, platform_.edge_activation_code)) {
    log::Warn("edge register: invalid activation code", {{"client_id", request.client_id}});
    return AppError(kErrUnauthorized, "激活码无效");
  }
  if (!code_limiter_.Allow("edge-activate-code:" + HashToken(request.activation_code))) {
    log::Warn("edge register: too many activations", {{"client_id", request.client_id}});
    return Fail(kErrTooManyReqs);
  }
  return {};
}

Result<IssuedToken> Activation::IssueDeviceToken(const Context& ctx,
                                                 const protocol::ActivateRequest& request) const {
  TRY(EnsureDeviceRow(ctx, request.client_id));

  const std::string token = NewDeviceToken();
  const Time now = db_.Now();
  const Time expiry = now + limits_.device_token_ttl;
  const int64_t updated = TRY(db_.From<model::EdgeClient>(ctx)
                                  .Where("client_id = ? AND revoked_at IS NULL", request.client_id)
                                  .Update({{"token_hash", HashToken(token)},
                                           {"token_issued_at", now},
                                           {"token_expires_at", expiry},
                                           {"device_name", request.device_name},
                                           {"version", request.version},
                                           {"project_id", platform_.project_id}}));
  if (updated == 0) return AppError(kErrForbidden, std::string(kErrDeviceRevoked.text));
  return IssuedToken{token, platform_.project_id, now.Unix(), expiry.Unix()};
}

// The device maximum applies only to new client ids.
Result<void> Activation::EnsureDeviceRow(const Context& ctx, const std::string& client_id) const {
  const auto devices = db_.From<model::EdgeClient>(ctx);
  if (TRY(devices.Where("client_id = ?", client_id).Exists())) return {};

  const int64_t holders = TRY(devices.Where("token_hash <> '' AND revoked_at IS NULL").Count());
  if (holders >= limits_.max_devices) {
    log::Warn("edge register: device limit reached", {{"max_devices", limits_.max_devices}});
    return AppError(kErrForbidden, "边缘设备数已达上限");
  }
  model::EdgeClient device{.client_id = client_id, .project_id = platform_.project_id};
  TRY(db_.CreateIfAbsent(ctx, device, {"client_id"}));
  return {};
}

}  // namespace loom::corvane::edge
