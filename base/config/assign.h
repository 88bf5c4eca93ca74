// Conversion of one setting to the type of its member. Private to this package.
#pragma once

#include "base/config/settings.h"
#include "base/core/result.h"
#include "base/json/schema.h"

namespace loom::config::internal {

// Stores `setting` in `target`, a scalar or list of the codec's type. A setting without a value
// leaves the target as it is.
Result<void> Assign(const Setting& setting, const json::Codec& codec, void* target);

}  // namespace loom::config::internal
