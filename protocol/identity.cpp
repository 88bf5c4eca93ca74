#include "protocol/identity.h"

#include <utility>

#include <fmt/format.h>

#include "base/core/number.h"
#include "base/core/text.h"

namespace loom::protocol {
namespace {

uint64_t IdOrZero(std::string_view text) { return ParseUint(Trim(text)).value_or(0); }

// A user is named as "42" or, like an operator, as "u42".
uint64_t UserIdOrZero(std::string_view text) { return IdOrZero(TrimPrefix(Trim(text), "u")); }

}  // namespace

std::string_view ChannelName(Channel channel) {
  switch (channel) {
    case Channel::kAnonymous:
      return "anonymous";
    case Channel::kMachine:
      return "machine";
    case Channel::kHuman:
      return "human";
  }
  std::unreachable();
}

std::string_view ChannelWord(Channel channel) {
  return channel == Channel::kAnonymous ? "anon" : ChannelName(channel);
}

Identity Identity::FromHeaders(const http::Headers& headers) {
  Identity identity{.user_id = UserIdOrZero(headers.Get(kHeaderUserID)),
                    .project_id = Trim(headers.Get(kHeaderProjectID)),
                    .company_id = IdOrZero(headers.Get(kHeaderCompanyID))};
  if (identity.user_id != 0) {
    identity.channel = Channel::kHuman;
    identity.admin = Trim(headers.Get(kHeaderPlatformAdmin)) == "1";
  } else if (!IsBlank(headers.Get(kHeaderMachineChannel))) {
    identity.channel = Channel::kMachine;
  }
  if (identity.project_id.empty()) identity.project_id = headers.Get(kHeaderProjectID);
  return identity;
}

std::string Identity::Segment() const {
  std::string segment = fmt::format("user={};channel={};admin={:d};pid={}", user_id,
                                    ChannelWord(channel), admin, project_id);
  if (company_id != 0) segment += fmt::format(";company={}", company_id);
  return segment;
}

}  // namespace loom::protocol
