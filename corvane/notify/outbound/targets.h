#pragma once

#include <string>
#include <vector>

#include "corvane/connector/registry.h"
#include "corvane/notify/outbound/job.h"

namespace loom::corvane::notify {

// The connector call that delivers a job on one channel.
struct Target {
  std::string provider;
  connector::ExecuteRequest call;
  bool unreviewed = false;  // The connector sends without asking a person.
};

// One target for each requested channel that has an active, writable connector with a recipient, in
// the order e-mail, Feishu, Telegram. Why a channel is left out is logged.
std::vector<Target> PrepareTargets(const Context& ctx, connector::Registry& registry,
                                   const Job& job);

}  // namespace loom::corvane::notify
