// The functions that an organisation can switch on as it grows. All projects share the list.
#pragma once

#include <string>
#include <vector>

#include "base/db/query.h"
#include "corvane/evo/metrics.h"
#include "corvane/model/org_stage.h"

namespace loom::corvane::evo {

using Capability = model::CapabilityCatalog;

// Inserts the built-in entries that are missing. A stored one keeps its edits.
Result<void> EnsureCapabilityCatalog(const Context& ctx, const db::Database& db);

// Oldest first. An entry can carry long texts, so what reads them all reads them one at a time.
db::Query<Capability> ActiveCapabilities(const Project& project);

// A `trigger_rule` with at least one entry replaces the trigger on a single metric.
bool CapabilityTriggerMet(const Capability& entry, const Metrics& metrics);
// Describes the trigger on a single metric only.
std::string CapabilityTriggerDesc(const Capability& entry, const Metrics& metrics);

}  // namespace loom::corvane::evo
