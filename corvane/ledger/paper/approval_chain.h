#pragma once

#include "base/db/database.h"
#include "corvane/model/paper_trading.h"

namespace loom::corvane::paper {

// Succeeds when the order is approved and its review node proves it: the node belongs to the same
// project, is done, was handled by someone other than the submitter, and refers to no other record.
Result<void> AssertFillable(const Context& ctx, const db::Database& db,
                            const model::PaperOrder& order);

}  // namespace loom::corvane::paper
