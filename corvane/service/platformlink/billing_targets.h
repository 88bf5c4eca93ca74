#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/model/project_grant.h"

namespace loom::corvane::platformlink {

// A project whose usage is reported, and the secret that signs its reports.
struct BillingTarget {
  std::string project_id;
  std::string secret;
};

using BillingTargetSource = std::function<std::vector<BillingTarget>(const Context&)>;

// Gives every grant, with its secret decrypted.
using GrantLister = std::function<Result<std::vector<model::ProjectGrant>>(const Context&)>;

// The targets of a multi-project host: each active grant, under its own secret or else the host's.
BillingTargetSource HostGrantTargets(GrantLister list_grants, std::string host_secret);

// Those of `candidates` that the platform can settle and `allowlist` admits; an empty one admits
// all.
std::vector<BillingTarget> ReportableTargets(std::vector<BillingTarget> candidates,
                                             const std::vector<std::string>& allowlist);

}  // namespace loom::corvane::platformlink
