#pragma once

#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/json/json.h"

namespace loom::corvane::ws {

// The frame that dashboards receive: {type, data, timestamp, source}, stamped in Unix milliseconds.
std::string EncodeEvent(std::string_view type, Json data, Time now, std::string_view source);

}  // namespace loom::corvane::ws
