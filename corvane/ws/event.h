#pragma once

#include <string_view>

#include "base/core/time.h"
#include "base/http/shared_message.h"
#include "base/json/json.h"

namespace loom::corvane::ws {

// The frame that dashboards receive: {type, data, timestamp, source}, stamped in Unix milliseconds.
// A long text that `data` embeds (Json::Encoded) is a part of the frame as it lies, not a copy.
http::SharedMessage EncodeEvent(std::string_view type, Json data, Time now,
                                std::string_view source);

}  // namespace loom::corvane::ws
