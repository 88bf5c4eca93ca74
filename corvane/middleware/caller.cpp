/*
 * Tells who is behind a request from the marks that the signature checks left on it and from its
 * headers. RequestIdentity prefers the signed identity and falls back on RequestOperator, which
 * goes by the headers, when there is none. These functions must run after the signature check has
 * stored its result, since a request without a mark counts as anonymous.
 */
#include "corvane/middleware/caller.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::middleware {
namespace {

using protocol::Channel;

// 0 for none. Unlike the signed identity, this takes no "u" before the number.
uint64_t HumanUserID(const http::Request& request) {
  if (!IsAuthenticated(request)) return 0;
  return ParseUint(Trim(request.Header(protocol::kHeaderUserID))).value_or(0);
}

std::string OperatorName(uint64_t user_id, Channel channel) {
  if (user_id != 0) return fmt::format("u{}", user_id);
  return std::string(channel == Channel::kMachine ? kSystemOperator : "");
}

}  // namespace

http::Middleware InjectUserID() {
  return [](http::Request& request, const http::Next& next) {
    // A malformed or zero header stores nothing, and the request goes on all the same.
    const uint64_t id = ParseUint(request.Header(protocol::kHeaderUserID)).value_or(0);
    if (id != 0) request.Set(UserID{id});
    return next(request);
  };
}

bool IsAuthenticated(const http::Request& request) {
  return request.Get<VerifiedCaller>() != nullptr || request.Get<HostAdmin>() != nullptr;
}

Channel AuthChannel(const http::Request& request) {
  // A HostAdmin mark alone is not enough here, though it satisfies IsAuthenticated.
  if (request.Get<VerifiedCaller>() == nullptr) return Channel::kAnonymous;
  // A person's number wins over the machine header when a request carries both.
  if (HumanUserID(request) != 0) return Channel::kHuman;
  return IsBlank(request.Header(protocol::kHeaderMachineChannel)) ? Channel::kAnonymous
                                                                  : Channel::kMachine;
}

std::string RequestOperator(const http::Request& request) {
  return OperatorName(HumanUserID(request), AuthChannel(request));
}

std::string_view VerificationName(Verification verification) {
  if (verification == Verification::kNone) return "";
  return verification == Verification::kSigned ? "signed" : "legacy";
}

ActingIdentity RequestIdentity(const http::Request& request) {
  const auto* caller = request.Get<VerifiedCaller>();
  if (caller == nullptr || !caller->identity) {
    return {.operator_name = RequestOperator(request),
            .verified = caller == nullptr ? Verification::kNone : Verification::kLegacy};
  }
  const protocol::Identity& identity = *caller->identity;
  // The identity counts only for the project that the request was accepted for. On a mismatch the
  // name is empty and is_admin stays false, yet verified still says kSigned, so kSigned alone does
  // not promise an operator.
  if (identity.project_id != caller->project_id) {
    log::Warn("identity: 签名 pid 与生效 project_id 不一致，按无身份处理（fail-closed）",
              {{"path", request.LogPath()}, {"project_id", caller->project_id}});
    return {.operator_name = "", .verified = Verification::kSigned};
  }
  return {.operator_name = OperatorName(identity.user_id, identity.channel),
          .is_admin = identity.admin,
          .verified = Verification::kSigned};
}

}  // namespace loom::corvane::middleware
