/*
 * Finds the stored paths that end in a given file name among a project's knowledge documents, edge
 * deliveries and chat attachments. One escaped pattern serves all three queries, and the results
 * are joined in that order, with repeats kept.
 */
#include "corvane/repository/upload_records.h"

#include "base/core/text.h"
#include "corvane/model/conversation.h"
#include "corvane/model/edge.h"
#include "corvane/model/knowledge.h"

namespace loom::corvane::repository {
namespace {

// A LIKE pattern of the paths that end in `name`; its wildcards stand for themselves.
std::string EndingIn(std::string_view name) {
  std::string pattern = "%";
  for (const char character : name) {
    // "a_1.txt" becomes "%a\_1.txt". Unescaped, the underscore would match any character, and
    // "ab1.txt" would be found too.
    if (character == '%' || character == '_' || character == '\\') pattern += '\\';
    pattern += character;
  }
  return pattern;
}

}  // namespace

Result<std::vector<std::string>> UploadRecords::PathsNamed(const Context& ctx,
                                                           std::string_view project_id,
                                                           std::string_view file_name) const {
  // An empty name would give the bare pattern "%", which matches every path of the project.
  if (Trim(project_id).empty() || file_name.empty()) return std::vector<std::string>();
  const std::string pattern = EndingIn(file_name);
  // Only the ending is compared, so "plan.pdf" also finds "old-plan.pdf". Deleted documents are
  // left out, as the query is not Unscoped.
  std::vector<std::string> paths =
      TRY(db_.From<model::KnowledgeDocument>(ctx)
              .Where("project_id = ? AND file_path LIKE ?", project_id, pattern)
              .Pluck<std::string>("file_path"));
  const auto delivered = TRY(db_.From<model::EdgeDocument>(ctx)
                                 .Where("project_id = ? AND file_path LIKE ?", project_id, pattern)
                                 .Pluck<std::string>("file_path"));
  // A conversation that its user deleted keeps its row, marked, and its attachments go with it.
  const auto attached =
      TRY(db_.From<model::ChatAttachment>(ctx)
              .Where("file_path LIKE ? AND conversation_id IN (SELECT id FROM conversations "
                     "WHERE project_id = ? AND deleted_at IS NULL AND status <> ?)",
                     pattern, project_id, model::ConversationStatus::kDeleted)
              .Pluck<std::string>("file_path"));
  paths.insert(paths.end(), delivered.begin(), delivered.end());
  paths.insert(paths.end(), attached.begin(), attached.end());
  return paths;
}

}  // namespace loom::corvane::repository
