/*
 * Lets a request through once its project is admitted, its timestamp is fresh, its signature
 * matches and its first use is claimed. The middleware builds a Verifier for each request, whose
 * Verify runs these checks in that order and ends at the first refusal. The resulting
 * VerifiedCaller and an Attribution drawn from it are stored on the request before the next
 * handler runs. The grant resolver supplies the secret and, where it knows one, the company that a
 * signature may name; the replay guard supplies the time window.
 */
#include "corvane/middleware/hmac_auth.h"

#include <optional>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/middleware/caller.h"
#include "corvane/middleware/refusal.h"
#include "protocol/signature.h"

namespace loom::corvane::middleware {
namespace {

constexpr auto kAttributionSource = "http_bound_project";

// The check of one request.
class Verifier {
 public:
  Verifier(http::Request& request, ProjectGrantResolver& grants, ReplayGuard& replays)
      : request_(request),
        grants_(grants),
        replays_(replays),
        project_id_(request.Header(protocol::kHeaderProjectID)),
        timestamp_(request.Header(protocol::kHeaderTimestamp)),
        signature_(request.Header(protocol::kHeaderSignature)) {}

  Result<VerifiedCaller> Verify() {
    if (project_id_.empty() || timestamp_.empty() || signature_.empty()) {
      return Refusal(request_, kErrHMACSignature, "hmac: missing required headers");
    }
    // Admission and freshness come before the body is read, so a request that fails either costs
    // no reading and no digest.
    const Admitted admitted = TRY(Admit());
    const int64_t timestamp = TRY(FreshTimestamp());
    VerifiedCaller caller = TRY(MatchSignature(admitted.secret, TRY(SignedBody())));
    // Unset, as StaticGrantResolver leaves it, means that the company in the signature stands. Set
    // but empty still goes through BelieveOnly, which then withdraws whatever company was signed.
    if (admitted.company_id) {
      BelieveOnly(*admitted.company_id, caller);
      caller.grant_company_id = admitted.company_id;
    }
    // Claimed last, after the signature has matched: claimed earlier, a request with a wrong
    // signature could use up the claim and the genuine one would then be refused.
    if (!replays_.ClaimFirstUse(request_, timestamp)) {
      return Refusal(request_, kErrReplayAttack, "hmac: replay attack detected",
                     {{"method", request_.method()}});
    }
    return caller;
  }

 private:
  Result<Admitted> Admit() {
    if (auto admitted = grants_.Lookup(request_.context(), project_id_)) {
      return *std::move(admitted);
    }
    auto fields = grants_.DenyLogFields();
    fields.emplace_back("header_project_id", project_id_);
    // Built in either case, because it carries the log fields; the resolver's own message, if it
    // has one, replaces only what the caller is told.
    const Error refusal = Refusal(request_, kErrHMACSignature,
                                  "hmac: X-Project-ID does not match instance project", fields);
    const std::string message(grants_.DenyMessage());
    return message.empty() ? refusal : AppError(kErrHMACSignature, message);
  }

  // A signature that names a company other than the project's is no word of the platform's that
  // the engine acts on: it reaches no record of that company, nor of any company.
  void BelieveOnly(std::string_view company_id, VerifiedCaller& caller) const {
    if (!caller.identity || caller.identity->company_id == 0) return;
    // Compared as text: a signed 42 agrees with "42", but not with "7" or with an empty grant.
    if (std::to_string(caller.identity->company_id) == company_id) return;
    log::Warn("hmac: the company that the signature names is not its project's; none is taken",
              {{"path", request_.LogPath()},
               {"project_id", project_id_},
               {"signed_company_id", caller.identity->company_id},
               {"grant_company_id", company_id}});
    // Just the company is withdrawn. The user, the channel and the admin flag stay as signed, and
    // the request goes on.
    caller.identity->company_id = 0;
  }

  Result<int64_t> FreshTimestamp() const {
    // Text that is no number counts as a signature error, whereas a number outside the window
    // counts as a replay.
    const auto timestamp = ParseInt(timestamp_);
    if (!timestamp) return Refusal(request_, kErrHMACSignature, "hmac: invalid timestamp format");
    if (replays_.InWindow(*timestamp)) return *timestamp;
    return Refusal(request_, kErrReplayAttack, "hmac: request timestamp out of replay window",
                   {{"timestamp", *timestamp}, {"now", replays_.NowSeconds()}});
  }

  Result<std::string_view> SignedBody() {
    // For such headers the signature is matched against an empty body, whatever was sent, so the
    // body is restricted before handlers get to it.
    if (!protocol::IsSignedAsEmpty(request_.headers())) {
      return ReadSignedBody(request_, "hmac: read body failed");
    }
    request_.RestrictBodyToForm();
    return std::string_view();
  }

  Result<VerifiedCaller> MatchSignature(std::string_view secret, std::string_view body) const {
    // What the headers claim counts for nothing until the version 2 signature, which covers it,
    // has matched.
    const auto identity = protocol::Identity::FromHeaders(request_.headers());
    const std::string v2 = protocol::ComputeSignatureV2(secret, timestamp_, identity, body);
    // The older form is computed only when it is needed, since most callers sign the newer one.
    std::optional<std::string> v1;
    // Keeps its result, so that the debug line and the comparison below compute it once between
    // them.
    const auto legacy = [&]() -> const std::string& {
      if (!v1) v1 = protocol::ComputeSignature(secret, timestamp_, body);
      return *v1;
    };
    if (log::Enabled(log::Level::kDebug)) {
      // One byte is counted between neighbouring parts: a timestamp of 10, a segment of 30 and a
      // body of 20 make 62. The log line takes lengths only, never the signatures or the secret.
      const size_t payload_size =
          timestamp_.size() + 1 + identity.Segment().size() + 1 + body.size();
      log::Debug("hmac: debug signature check", {{"path", request_.LogPath()},
                                                 {"method", request_.method()},
                                                 {"timestamp", timestamp_},
                                                 {"received_sig_len", signature_.size()},
                                                 {"expected_sig_v2_len", v2.size()},
                                                 {"expected_sig_v1_len", legacy().size()},
                                                 {"payload_len", payload_size}});
    }
    // Constant time, so that the duration does not tell how much of a wrong signature was right.
    if (crypto::ConstantTimeEqual(signature_, v2)) {
      // The secret and the company were looked up for the project in the header, so the signed one
      // must be the same. Projects without a secret of their own share the host's, and without
      // this check a signature made for project 7 would also pass for project 9.
      if (identity.project_id == project_id_) return VerifiedCaller{project_id_, identity};
      return Refusal(request_, kErrHMACSignature,
                     "hmac: signed identity pid does not match effective project id",
                     {{"project_id", project_id_}});
    }
    if (crypto::ConstantTimeEqual(signature_, legacy())) {
      // Such a body would let a version 2 signature pass as version 1 under other headers.
      if (protocol::OpensWithIdentityLine(body)) {
        return Refusal(request_, kErrHMACSignature,
                       "hmac: legacy signature over a body that opens with an identity line",
                       {{"project_id", project_id_}});
      }
      // The older form covers the timestamp and the body alone, so the identity that the headers
      // claim is dropped here.
      return VerifiedCaller{project_id_, std::nullopt};
    }
    return Refusal(request_, kErrHMACSignature, "hmac: signature mismatch",
                   {{"project_id", project_id_}});
  }

  http::Request& request_;
  ProjectGrantResolver& grants_;
  ReplayGuard& replays_;
  const std::string project_id_;
  const std::string timestamp_;
  const std::string signature_;
};

// Logs and refuses nothing; the decision has already been made by Verify.
void WarnOfWeakClaims(const http::Request& request, const VerifiedCaller& caller) {
  if (!caller.identity) {
    log::Warn("hmac: 旧口径签名（不含身份段）通过 —— admin 位强制为 false，请升级平台侧 v2 签名",
              {{"path", request.LogPath()},
               {"project_id", caller.project_id},
               {"identity_verified", VerificationName(Verification::kLegacy)}});
    return;
  }
  const std::string declared = Trim(request.Header(protocol::kHeaderAuthChannel));
  const std::string_view derived = protocol::ChannelWord(caller.identity->channel);
  // An absent header contradicts nothing. A declared channel is only compared, while the signed
  // one stays in force.
  if (declared.empty() || declared == derived) return;
  log::Warn("hmac: X-Auth-Channel 声明值与签名身份通道推导不一致（仅告警，不影响判定）",
            {{"path", request.LogPath()},
             {"project_id", caller.project_id},
             {"declared_channel", declared},
             {"derived_channel", derived}});
}

llm::Attribution AttributionOf(const VerifiedCaller& caller) {
  // Runs after BelieveOnly, so a company withdrawn there is empty here too. Company 42 becomes
  // "42", and 0 becomes an empty string, not "0".
  const uint64_t company = caller.identity ? caller.identity->company_id : 0;
  return {.project_id = caller.project_id,
          .company_id = company == 0 ? "" : std::to_string(company),
          .source = kAttributionSource};
}

}  // namespace

http::Middleware HMACAuthWithGrants(ProjectGrantResolver& grants, ReplayGuard& replays) {
  return
      [&grants, &replays](http::Request& request, const http::Next& next) -> Result<http::Reply> {
        const VerifiedCaller caller = TRY(Verifier(request, grants, replays).Verify());
        WarnOfWeakClaims(request, caller);
        // Stored before next is called, since RequestIdentity and AuthChannel look for the caller
        // on the request.
        request.Set(caller);
        request.Set(AttributionOf(caller));
        log::Debug("hmac: authentication passed", {{"project_id", caller.project_id}});
        return next(request);
      };
}

}  // namespace loom::corvane::middleware
