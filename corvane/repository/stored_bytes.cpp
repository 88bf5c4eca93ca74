/*
 * Adds up four sums that the database computes over file sizes: knowledge documents, delivered
 * documents, attachments and backups. If one query fails, the error is returned in place of a
 * partial total.
 */
#include "corvane/repository/stored_bytes.h"

#include "base/core/number.h"
#include "corvane/model/backup.h"
#include "corvane/model/conversation.h"
#include "corvane/model/edge.h"
#include "corvane/model/knowledge.h"
#include "corvane/repository/kept_rows.h"

namespace loom::corvane::repository {

Result<uint64_t> StoredBytes::Of(const Context& ctx, std::string_view project_id) const {
  // Unscoped brings in the deleted rows. A negative size counts as 0, so sizes of 100 and -1 give
  // 100 and not 99.
  const int64_t documents = TRY(db_.From<model::KnowledgeDocument>(ctx)
                                    .Unscoped()
                                    .Where(kOfChargedProject, project_id)
                                    .Sum<int64_t>("GREATEST(file_size, 0)"));
  // A row without a path names no file and is left out.
  const int64_t delivered = TRY(db_.From<model::EdgeDocument>(ctx)
                                    .Where("project_id = ? AND file_path <> ''", project_id)
                                    .Sum<int64_t>("GREATEST(file_size, 0)"));
  // A deleted conversation keeps its row, and its attachments their files. Those of a
  // conversation outside any project count to the project that uploaded them.
  const int64_t attached = TRY(db_.From<model::ChatAttachment>(ctx)
                                   .Unscoped()
                                   .Where(kOfChargedConversation, project_id, project_id)
                                   .Sum<int64_t>("GREATEST(file_size, 0)"));
  int64_t backups = 0;
  // Backups are keyed by a number, so a project id that is not one simply has none.
  if (const auto number = ParseUint(project_id)) {
    backups =
        TRY(db_.From<model::BackupRecord>(ctx)
                .Where("project_id = ? AND status = ?", *number, model::BackupStatus::kCompleted)
                .Sum<int64_t>("GREATEST(file_size, 0)"));
  }
  // No sum can be negative, so the cast can't turn one into a huge figure.
  return static_cast<uint64_t>(documents + delivered + attached + backups);
}

}  // namespace loom::corvane::repository
