/*
 * Authenticates signed reports before their handler runs. The verifier goes from cheap checks to
 * costly ones: headers, timestamp, secret, body and signature, and last the claim that stops a
 * second use. The middleware then stores the resulting Reporter in the request's context, where
 * ReporterOf finds it.
 */
#include "platform/middleware/hmac_auth.h"

#include <memory>

#include "base/core/number.h"
#include "base/crypto/digest.h"
#include "base/http/nonce_store.h"
#include "base/log/log.h"
#include "platform/errors/errors.h"
#include "protocol/replay_window.h"
#include "protocol/signature.h"

namespace loom::platform::middleware {
namespace {

// The reason and fields go to the log only; the returned error is built from the code alone.
Error Refusal(int code, std::string_view reason, log::Fields fields) {
  log::Warn(reason, fields);
  return Fail(code);
}

class ReportVerifier {
 public:
  ReportVerifier(const service::HMACCredentialStore& credentials, Clock& clock, Duration window)
      : credentials_(credentials), clock_(clock), window_(window), nonces_(clock, 2 * window) {}

  // A stale request costs no lookup, and only a genuine one is remembered.
  Result<Reporter> Verify(http::Request& request) {
    const std::string project = request.Header(protocol::kHeaderProjectID);
    const std::string timestamp = request.Header(protocol::kHeaderTimestamp);
    const std::string signature = request.Header(protocol::kHeaderSignature);
    const log::Field path("path", request.LogPath());
    if (project.empty() || timestamp.empty() || signature.empty()) {
      return Refusal(kErrHMACSignature, "hmac: missing required headers", {path});
    }
    const Time expiry = TRY(ExpiryOfFresh(timestamp, path));
    // A failed lookup gives the same code as a wrong signature, so the code does not tell a caller
    // which projects exist.
    const auto engine = TRY_OR(credentials_.ResolveSecret(request.context(), project),
                               Refusal(kErrHMACSignature, "hmac: resolve secret failed",
                                       {{"project_id", project}, {"error", error}}));

    // Whatever type the request declares: the handler will read these very bytes.
    const auto body = request.Body();
    if (!log::ErrorIfFailed(body, "hmac: read body failed")) return Fail(kErrInternal);
    // The comparison takes equally long wherever the first difference lies, so its timing does not
    // help to guess a signature. The timestamp is signed as the header's text, so changing it
    // breaks the signature.
    if (!crypto::ConstantTimeEqual(signature,
                                   protocol::ComputeSignature(engine.secret, timestamp, *body))) {
      return Refusal(kErrHMACSignature, "hmac: signature mismatch",
                     {path, {"project_id", project}});
    }

    // Nothing unsigned enters the key, or varying it would make a captured report new again.
    const std::string nonce = fmt::format("{}:{}", engine.project_id, signature);
    if (!nonces_.Claim(nonce, expiry))
      return Refusal(kErrReplayAttack, "hmac: replay attack detected", {{"nonce", nonce}});
    return Reporter{engine.project_id, engine.instance_id};
  }

 private:
  Result<Time> ExpiryOfFresh(std::string_view header, const log::Field& path) const {
    const auto timestamp = ParseInt(header);
    if (!timestamp) return Refusal(kErrHMACSignature, "hmac: invalid timestamp format", {path});
    // The clock is read once, so the logged time is the one that the check used.
    const Time now = clock_.Now();
    if (window_.Admits(*timestamp, now)) return window_.ExpiryOf(*timestamp);
    return Refusal(kErrReplayAttack, "hmac: request timestamp out of replay window",
                   {path, {"timestamp", *timestamp}, {"now", now.Unix()}});
  }

  const service::HMACCredentialStore& credentials_;
  Clock& clock_;
  const protocol::ReplayWindow window_;
  http::NonceStore nonces_;
};

}  // namespace

Reporter ReporterOf(const Context& ctx) {
  const auto* reporter = ctx.Get<Reporter>();
  return reporter == nullptr ? Reporter() : *reporter;
}

http::Middleware HMACAuth(const service::HMACCredentialStore& credentials, Clock& clock,
                          Duration replay_window) {
  // The verifier keeps references to the credentials and the clock, so both must outlive every
  // copy of the middleware.
  const auto verifier = std::make_shared<ReportVerifier>(credentials, clock, replay_window);
  return [verifier](http::Request& request, const http::Next& next) -> Result<http::Reply> {
    const Reporter reporter = TRY(verifier->Verify(request));
    request.Set(reporter);
    log::Debug("hmac: authentication passed",
               {{"project_id", reporter.project_id}, {"instance", reporter.instance_id}});
    return next(request);
  };
}

}  // namespace loom::platform::middleware
