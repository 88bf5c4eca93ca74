/*
 * Takes an existing project from its first facts to built tasks. A new session stores the given
 * facts in `collected`, and each upload appends one document's text to the same column. Completion
 * then holds the builder's lock while it reads the session, has the model condense the material
 * into a summary, marks the row done and passes its own updated copy of the session to the
 * builder. A failed model call does not stop this: the summary then falls back to what the session
 * already holds.
 */
#include "corvane/onboard/import_manager.h"

#include <utility>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/expert.h"
#include "corvane/onboard/json_text.h"
#include "corvane/onboard/project_definition.h"
#include "corvane/onboard/resources.h"
#include "corvane/service/knowledge/printable.h"

namespace loom::corvane::onboard {
namespace {

using model::GuidedSession;

constexpr llm::Expert kOrganizer{
    "onboard_import",
    "你是一位资深项目管理专家。请基于提供的项目信息整理现有项目上下文，"
    "输出严格合法的 JSON，不要包含其他文本。"};

}  // namespace

std::string ExtractImportText(std::string_view content) {
  // A NUL byte or broken UTF-8 marks the content as no plain text. Testing this first means that
  // the loop below decodes only valid UTF-8. There, "a", BEL, tab, "b" becomes "a", tab, "b".
  if (content.contains('\0') || !IsValidUtf8(content)) return knowledge::ExtractPrintable(content);
  std::string text;
  while (!content.empty()) {
    const DecodedChar next = DecodeFirstChar(content);
    const bool layout = next.value == '\t' || next.value == '\n' || next.value == '\r';
    if (layout || !IsControl(next.value)) text += content.substr(0, next.size);
    content.remove_prefix(next.size);
  }
  return text;
}

Result<GuidedSession> ImportManager::CreateImportSession(const Context& ctx, std::string company_id,
                                                         JsonMap meta) const {
  // Must be read before `meta` is moved into the session; the key also stays in `collected`.
  std::string project_id = FirstText(meta, {"project_id"});
  const NewSession wanted{.company_id = std::move(company_id),
                          .stage = model::GuidedStage::kImport,
                          .project_id = std::move(project_id),
                          .collected = std::move(meta)};
  return TRY(sessions_.Create(ctx, rows_, wanted), "create import session");
}

Result<GuidedSession> ImportManager::UploadDocument(const Context& ctx, std::string_view session_id,
                                                    std::string_view file_name,
                                                    std::string_view content) const {
  std::string text = ExtractImportText(content);
  // A placeholder keeps the document visible to the model, by name, even when nothing could be
  // read from it.
  if (IsBlank(text)) text = fmt::format("(文档「{}」内容为空或无法解析)", file_name);
  // Measured before `append` moves the text away. A 5-byte name with 20 bytes of text weighs 25;
  // the JSON around them is not counted.
  const uint64_t kept = file_name.size() + text.size();
  const auto append = [&](JsonMap& collected) {
    collected["documents"].Push({{"file", file_name}, {"text", std::move(text)}});
  };
  // The project decides whose room is charged, and an unknown session fails here, before anything
  // is written.
  const std::string project = TRY(GetSession(ctx, session_id)).project_id;
  TRY(rows_.Keep(ctx, project, kept,
                 [&] { return sessions_.EditCollected(ctx, session_id, append); }),
      "update collected");
  return GetSession(ctx, session_id);
}

Result<CompleteOutcome> ImportManager::CompleteImport(const Context& ctx,
                                                      std::string_view session_id) const {
  // Taken before the read and held until return, so a second completion of this session waits and
  // then sees the status and trace that the first one left.
  const auto hold = TRY(builder_.LockBuild(ctx, session_id));
  auto session = TRY(GetSession(ctx, session_id));
  TRY(RefuseAbandoned(session));
  if (const auto report = builder_.EarlierSuccess(ctx, session)) {
    return CompleteOutcome{session, *report};
  }

  const auto organized = OrganizeContext(ctx, session);
  if (!log::WarnIfFailed(organized, "onboard: 导入上下文整理失败，沿用既有摘要并照常推进状态",
                         {{"session_id", session_id}})) {
    builder_.TraceOf(ctx, session).RecordSetback(ctx, "organize_failed", organized.error().text());
  }
  // The local copy has to change too, since the build below works from `session` and not from the
  // row.
  session.summary_json = organized ? json::Encode(*organized) : PickSummary(session);
  // Written before the build, so a build that goes wrong still leaves the session done. A repeated
  // call then finds no earlier success and runs again.
  TRY(sessions_.Update(ctx, session_id,
                       {{"summary_json", session.summary_json},
                        {"stage", model::GuidedStage::kDone},
                        {"status", model::GuidedSessionStatus::kDone}}),
      "complete import");

  BuildReport report = BuildIfDefined(ctx, session);
  // An error of the build itself takes precedence; the organising failure is reported only when
  // the build has none.
  if (!organized && report.error.empty()) {
    report.error = "organize context failed: " + organized.error().text();
  }
  // Read again because the build may have written the plan into the stored summary.
  session = TRY(GetSession(ctx, session_id));
  return CompleteOutcome{session, report};
}

Result<GuidedSession> ImportManager::GetSession(const Context& ctx,
                                                std::string_view session_id) const {
  return TRY(sessions_.Get(ctx, session_id), "get guided session");
}

Result<ImportSummary> ImportManager::OrganizeContext(const Context& ctx,
                                                     const GuidedSession& session) const {
  const std::string prompt =
      Render(resources::kImportPrompt, {{"collected", ClampInjectedText(session.collected)},
                                        {"summary", ClampInjectedText(session.summary_json)}});
  const auto answer = TRY(llm::AskExpert(ctx, llm_, kOrganizer, prompt), "organize context");
  const auto summary = json::Decode<ImportSummary>(llm::ExtractJson(answer));
  log::WarnIfFailed(summary, "failed to parse import summary, fallback to raw text",
                    {{"session_id", session.session_id}});
  // An answer that does not decode is no failure: all of it becomes the background. Only a failed
  // call to the model makes this method fail.
  return summary.value_or(ImportSummary{.background = answer});
}

BuildReport ImportManager::BuildIfDefined(const Context& ctx, const GuidedSession& session) const {
  if (HasProjectDefinition(session)) return builder_.Build(ctx, session);
  builder_.TraceOf(ctx, session).RecordSetback(ctx, "build_skipped", "no project definition");
  return builder_.Skipped(ctx, session);
}

}  // namespace loom::corvane::onboard
