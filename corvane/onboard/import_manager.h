#pragma once

#include "corvane/config/row_room.h"
#include "corvane/llm/gateway.h"
#include "corvane/onboard/project_builder.h"

namespace loom::corvane::onboard {

struct ImportSummary {
  std::string background;
  std::string current_stage;
  std::optional<std::vector<std::string>> key_contacts;
  std::optional<std::vector<std::string>> open_issues;
};
JSON_FIELDS(ImportSummary, background, current_stage, key_contacts, open_issues);

// A plain text without its control characters; of any other file, what is printable in its bytes.
// No format is interpreted.
std::string ExtractImportText(std::string_view content);

// Brings in a project that exists already: its documents take the place of the conversation. What
// a session is told and the documents' texts are weighed against its project's room in `rows`
// (config::RowRoom). Thread-safe.
class ImportManager {
 public:
  ImportManager(const db::Database& db, const config::RowRoom& rows, llm::Gateway& llm,
                ProjectBuilder& builder)
      : sessions_(db), rows_(rows), llm_(llm), builder_(builder) {}

  Result<model::GuidedSession> CreateImportSession(const Context& ctx, std::string company_id,
                                                   JsonMap meta) const;

  // Appends the file's text to the collected "documents", whatever the session's status.
  Result<model::GuidedSession> UploadDocument(const Context& ctx, std::string_view session_id,
                                              std::string_view file_name,
                                              std::string_view content) const;

  // Has the model organise the material into the summary, and builds the project. Without the
  // model's help the session is still completed.
  Result<CompleteOutcome> CompleteImport(const Context& ctx, std::string_view session_id) const;

 private:
  Result<model::GuidedSession> GetSession(const Context& ctx, std::string_view session_id) const;
  Result<ImportSummary> OrganizeContext(const Context& ctx,
                                        const model::GuidedSession& session) const;
  BuildReport BuildIfDefined(const Context& ctx, const model::GuidedSession& session) const;

  const SessionStore sessions_;
  const config::RowRoom& rows_;
  llm::Gateway& llm_;
  ProjectBuilder& builder_;
};

}  // namespace loom::corvane::onboard
