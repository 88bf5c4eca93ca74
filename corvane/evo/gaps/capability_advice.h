#pragma once

#include <set>
#include <string>

#include "corvane/evo/advice.h"

namespace loom::corvane::evo {

// The capabilities that the project's pending, accepted or applied advice names.
Result<std::set<std::string>> CoveredCapabilities(const Project& project);

// Unsaved advice on every capability that the project has grown into and not yet covered.
Result<AdviceList> BuildCapabilityAdvices(const Project& project);
// The same, stored.
Result<AdviceList> SuggestCapabilities(const Project& project);

}  // namespace loom::corvane::evo
