#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "corvane/model/token_billing_record.h"
#include "protocol/usage_report.h"

// Condenses billing rows into the report that the platform settles. It carries token counts only.
namespace loom::corvane::autoops {

using BillingRows = std::vector<model::TokenBillingRecord>;

// The number by which the platform knows a project: a decimal of at most 32 bits, blanks aside.
Result<uint32_t> ParsePlatformProjectID(std::string_view project_id);

// What makes a row the same row within a batch; empty when nothing does.
std::string PlatformReportRowKey(const model::TokenBillingRecord& row);

struct PlatformReportRows {
  BillingRows kept;
  BillingRows duplicates;  // Repeats of a kept row.
};
PlatformReportRows SelectPlatformReportRows(const BillingRows& rows);

// "tok:" and 32 hex digits. The same rows give the same id in any order, and other rows another,
// even when their log references are alike, as those of direct model calls are.
std::string PlatformReportID(std::string_view project_id, const BillingRows& rows);

// One item for each task, round and role, in order of appearance; nothing when there are no tokens.
Result<std::optional<protocol::PlatformReportRequest>> BuildPlatformReportRequest(
    std::string_view project_id, const BillingRows& rows);

}  // namespace loom::corvane::autoops
