#pragma once

#include "corvane/config/config.h"
#include "protocol/edge_message.h"

namespace loom::corvane::edge {

// The settings with the built-in default in place of every value that is not positive.
config::EdgeConfig WithDefaults(config::EdgeConfig settings);

// Whether what a node says about itself fits the columns of its row.
bool FitsDeviceRow(const protocol::RegisterPayload& device);

}  // namespace loom::corvane::edge
