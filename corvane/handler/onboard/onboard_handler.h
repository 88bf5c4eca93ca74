#pragma once

#include "corvane/handler/handler.h"
#include "corvane/onboard/import_manager.h"
#include "corvane/onboard/session_manager.h"
#include "corvane/onboard/strategy_generator.h"
#include "corvane/onboard/summarizer.h"

namespace loom::corvane::handler {

// /api/v1/guided/sessions: from a conversation or from documents to a project's first tasks.
class OnboardHandler {
 public:
  OnboardHandler(const db::Database& db, const onboard::SessionManager& sessions,
                 const onboard::Summarizer& summarizer,
                 const onboard::StrategyGenerator& strategies,
                 const onboard::ImportManager& imports)
      : store_(db),
        sessions_(sessions),
        summarizer_(summarizer),
        strategies_(strategies),
        imports_(imports) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> CreateSession(Request& request);
  Result<Reply> CreateImportSession(Request& request);
  Result<Reply> GetSession(Request& request);
  Result<Reply> CompleteSession(Request& request);
  Result<Reply> SummarizeSession(Request& request);
  Result<Reply> GenerateStrategy(Request& request);
  Result<Reply> ConfirmStrategy(Request& request);
  Result<Reply> CompleteImport(Request& request);
  Result<Reply> UploadImportDocument(Request& request);

  // The id in the path. A session of another project is answered like a missing one.
  Result<std::string> OwnSessionID(const Request& request) const;

  const onboard::SessionStore store_;
  const onboard::SessionManager& sessions_;
  const onboard::Summarizer& summarizer_;
  const onboard::StrategyGenerator& strategies_;
  const onboard::ImportManager& imports_;
};

}  // namespace loom::corvane::handler
