#pragma once

#include <cstdint>

#include "base/db/database.h"
#include "corvane/backup/storage.h"
#include "corvane/config/store_room.h"
#include "corvane/model/backup.h"
#include "corvane/repository/kept_rows.h"

namespace loom::corvane::backup {

struct KnowledgeCounts {
  int64_t bases_count = 0;
  int64_t docs_count = 0;
  int64_t skipped_docs = 0;    // The export held no content for them.
  int64_t truncated_docs = 0;  // Restored, but cut when they were exported.
};

// Creates new bases and documents from an export, all of them or none. The documents come without
// chunks, in a state that the knowledge maintenance takes up. Their files count against the bound
// of the backup's project as `room` weighs them: a restore that would pass it is refused before
// anything is written. What the new rows keep is added to the count of each one's project in
// `rows`, where there is one, once they are committed.
Result<KnowledgeCounts> RestoreKnowledgeBase(const Context& ctx, const db::Database& db,
                                             const Storage& storage, const config::StoreRoom& room,
                                             const repository::KeptRows* rows,
                                             const model::BackupRecord& record);

}  // namespace loom::corvane::backup
