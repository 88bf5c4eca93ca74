#pragma once

#include <cstdint>

#include "corvane/tools/paper/paper_call.h"

// The paper tools that only read. Their figures are as fresh as the last mark.

namespace loom::corvane::tools {

inline constexpr int64_t kDefaultPaperPositions = 50;
inline constexpr int64_t kDefaultPaperFills = 10;
inline constexpr int64_t kMaxPaperRows = 200;

Result<Json> ListPaperPositions(const PaperCall& call);
Result<Json> PaperPnlReport(const PaperCall& call);

}  // namespace loom::corvane::tools
