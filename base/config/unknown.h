// The keys of a file that no member takes. Private to this package.
#pragma once

#include <string>
#include <vector>

#include "base/config/settings.h"
#include "base/json/schema.h"

namespace loom::config::internal {

// One line for each key or section of `file` that no field of `schema` takes, in the order of the
// keys, naming the nearest known key or section where one is close:
// "agent.max_proceses: no such key; did you mean agent.max_processes?". Below a map, every name
// is known.
std::vector<std::string> UnknownKeys(const Settings& file, const json::Schema& schema);

}  // namespace loom::config::internal
