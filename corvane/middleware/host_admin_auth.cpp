/*
 * Checks a signed grant push in steps and lets the request on only if all of them pass. Verify
 * looks at the headers, then the time window, then the signature over the body, and last claims
 * the signature in the shared ReplayGuard. The first failing step logs its reason and ends the
 * request with an error, so the next handler doesn't run. After success the request carries a
 * HostAdmin for later handlers to find.
 */
#include "corvane/middleware/host_admin_auth.h"

#include <utility>

#include "base/core/number.h"
#include "base/crypto/digest.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/middleware/caller.h"
#include "corvane/middleware/refusal.h"
#include "protocol/signature.h"

namespace loom::corvane::middleware {
namespace {

Result<void> Verify(http::Request& request, std::string_view secret, ReplayGuard& replays) {
  if (request.Header(protocol::kHeaderHostAdmin) != protocol::kHostAdminGrant) {
    return AppError(kErrHMACSignature, "缺少宿主管理员通道标识",
                    Refusal(request, kErrHMACSignature, "host-admin: missing X-Host-Admin header"));
  }
  // The text is kept beside the parsed number because the signature covers the timestamp as it was
  // sent: "0123" and "123" parse alike but sign differently.
  const std::string timestamp_text = request.Header(protocol::kHeaderTimestamp);
  const std::string signature = request.Header(protocol::kHeaderSignature);
  if (timestamp_text.empty() || signature.empty()) {
    return Refusal(request, kErrHMACSignature, "host-admin: missing required headers");
  }
  const auto timestamp = ParseInt(timestamp_text);
  if (!timestamp)
    return Refusal(request, kErrHMACSignature, "host-admin: invalid timestamp format");
  if (!replays.InWindow(*timestamp)) {
    return Refusal(request, kErrReplayAttack, "host-admin: timestamp out of replay window",
                   {{"now", replays.NowSeconds()}});
  }

  const std::string_view body = TRY(ReadSignedBody(request, "host-admin: read body failed"));
  // The project header isn't covered by this signature, so it serves for logging and decides
  // nothing.
  const log::Field host_identity("host_identity", request.Header(protocol::kHeaderProjectID));
  // The comparison takes constant time, so its duration doesn't tell how much of a guessed
  // signature was right.
  if (!crypto::ConstantTimeEqual(signature,
                                 protocol::ComputeSignature(secret, timestamp_text, body))) {
    return Refusal(request, kErrHMACSignature, "host-admin: signature mismatch", {host_identity});
  }
  // The claim must come after the signature check: otherwise a forged request could use up a
  // signature before the real one arrives. A GET passes here each time.
  if (!replays.ClaimFirstUse(request, *timestamp)) {
    return Refusal(request, kErrReplayAttack, "host-admin: replay attack detected",
                   {{"method", request.method()}});
  }
  log::Debug("host-admin: authentication passed", {host_identity});
  return {};
}

}  // namespace

http::Middleware HostAdminAuth(std::string host_secret, ReplayGuard& replays) {
  // The closure owns the secret but only refers to the guard.
  return [secret = std::move(host_secret), &replays](
             http::Request& request, const http::Next& next) -> Result<http::Reply> {
    TRY(Verify(request, secret, replays));
    request.Set(HostAdmin{});
    return next(request);
  };
}

}  // namespace loom::corvane::middleware
