// Feishu's events as inbound messages. `now` stands in for a sending time that is not given.
#pragma once

#include <string>

#include "corvane/connector/inbound/inbound.h"

namespace loom::corvane::connector {

Result<InboundMessage> ReadFeishuMessage(const std::string& event_json, Time now);

// An action has no id of its own; the one it gets here is the same for a redelivery.
Result<InboundMessage> ReadFeishuCardAction(const std::string& event_json, Time now);

}  // namespace loom::corvane::connector
