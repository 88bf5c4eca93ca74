/*
 * Opens guided sessions and completes them. Completion works under the builder's lock: it reads
 * the session, answers from an earlier success if there is one, marks the row done and only then
 * builds, so a failed build never holds the session open.
 */
#include "corvane/onboard/session_manager.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/onboard/project_definition.h"

namespace loom::corvane::onboard {

using model::GuidedSession, model::GuidedSessionStatus, model::GuidedStage;

Result<GuidedSession> SessionManager::StartSession(const Context& ctx, NewSession wanted) const {
  // The default has to be set before the check, which would refuse an empty stage.
  if (wanted.stage.empty()) wanted.stage = GuidedStage::kResearch;
  if (!IsOneOf(wanted.stage, {GuidedStage::kResearch, GuidedStage::kInput, GuidedStage::kSummarize,
                              GuidedStage::kStrategy, GuidedStage::kImport, GuidedStage::kDone})) {
    return Error(kErrInvalidStage)
        .Reword(fmt::format("invalid stage {}", Quote(Echoed(wanted.stage))));
  }
  return TRY(sessions_.Create(ctx, rows_, wanted), "create guided session");
}

Result<CompleteOutcome> SessionManager::CompleteSession(const Context& ctx,
                                                        std::string_view session_id) const {
  // Locking before the read keeps two completions from both finding the session unbuilt.
  const auto hold = TRY(builder_.LockBuild(ctx, session_id));
  const auto session = TRY(sessions_.Get(ctx, session_id));
  TRY(RefuseAbandoned(session));
  if (const auto report = builder_.EarlierSuccess(ctx, session)) {
    return CompleteOutcome{session, *report};
  }

  const bool defined = HasProjectDefinition(session);
  // A session not yet done is marked first. One that is done but has no definition returns at
  // once, without recording another skipped build. One that is done and defined falls through,
  // which is the retry of a build that did not succeed.
  if (session.status != GuidedSessionStatus::kDone) {
    TRY(sessions_.Update(ctx, session_id,
                         {{"stage", GuidedStage::kDone}, {"status", GuidedSessionStatus::kDone}}),
        "complete session");
  } else if (!defined) {
    return CompleteOutcome{session, {.project_id = ProjectOf(ctx, session), .idempotent = true}};
  }
  const BuildReport report = defined ? builder_.Build(ctx, session) : SkipBuild(ctx, session);
  // The build may have changed the stored summary, so the answer is read afresh.
  const auto completed = TRY(sessions_.Get(ctx, session_id));
  return CompleteOutcome{completed, report};
}

BuildReport SessionManager::SkipBuild(const Context& ctx, const GuidedSession& session) const {
  BuildReport report = builder_.Skipped(ctx, session);
  builder_.TraceOf(ctx, session).RecordSetback(ctx, "build_skipped", report.error);
  log::Warn("onboard: 无可用项目定义，引导状态已推进但初始任务集未生成",
            {{"session_id", session.session_id}, {"project_id", report.project_id}});
  return report;
}

}  // namespace loom::corvane::onboard
