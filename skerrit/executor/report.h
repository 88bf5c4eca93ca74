#pragma once

#include "base/core/time.h"
#include "protocol/edge_message.h"
#include "skerrit/model/edge_command.h"

namespace loom::skerrit::executor {

// The "result" message that answers `execute` with the state of `command`.
protocol::Message BuildResultMessage(const protocol::Message& execute,
                                     const model::EdgeCommand& command, Time now);

}  // namespace loom::skerrit::executor
