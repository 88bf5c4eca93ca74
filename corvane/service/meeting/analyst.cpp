/*
 * Takes a meeting through analysis in a background task. Process loads the row, claims it, lets
 * the model read the minutes, stores the findings, adds action items, imports a document where a
 * knowledge base is named, and marks the row done last. Two contexts run through these steps: one
 * with a time limit and billing attribution for the slow work, and a detached one for the writes
 * that settle the meeting's state. A failure up to the stored analysis puts the meeting in error;
 * a later one is only logged.
 */
#include "corvane/service/meeting/analyst.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::meeting {
namespace {

// Bounds the reading of the minutes, the model's work and the import together. Work on a detached
// context is not cut off by it.
constexpr Duration kTimeLimit = 5min;
constexpr size_t kMaxAssigneeChars = 128;

}  // namespace

void MeetingAnalyst::Begin(std::string meeting_id) {
  // The closure owns the id, since the caller's string may be gone when the task runs. It also
  // holds `this`, so the analyst must outlive its tasks.
  tasks_.Spawn([this, id = std::move(meeting_id)](const Context& ctx) {
    Process(ctx.WithTimeout(kTimeLimit), id);
  });
}

// Nothing recovers a meeting that stays "analyzing", so its row is written also after `ctx` ends.
void MeetingAnalyst::Process(const Context& ctx, std::string_view meeting_id) const {
  const log::Fields about = {{"meeting_id", meeting_id}};
  const Context lasting = ctx.Detached();
  // The minutes may be long: they are read where the model takes them, and nowhere else.
  const auto meeting = meetings_.GetMeetingWithoutMinutes(lasting, meeting_id);
  if (!log::ErrorIfFailed(meeting, "meeting process: load failed", about)) return;
  if (!Claim(lasting, *meeting)) return;

  // Derived from `ctx`, not from `lasting`, so the time limit still applies to what is billed
  // here.
  const Context billed =
      ctx.With(llm::Attribution{meeting->project_id, meeting->company_id, "background_task"});
  const auto analysis = AnalyzeAndStore(billed, *meeting);
  // The error may be that the time limit ran out, so the error status is written with the detached
  // context.
  if (!analysis) return Fail(lasting, meeting_id, analysis.error());
  if (analysis->action_items) CreateActionItems(lasting, *meeting, *analysis->action_items);

  std::vector<std::string> doc_ids;
  if (!meeting->kb_id.empty()) {
    // A failed import does not fail the meeting: `doc_ids` stays empty and the row still becomes
    // done.
    const auto doc_id = ImportToRAG(billed, *meeting, *analysis);
    if (log::WarnIfFailed(doc_id, "meeting process: import to RAG failed", about)) {
      doc_ids.push_back(*doc_id);
    }
  }
  const db::Assignments done = {{"status", model::MeetingStatus::kDone},
                                {"doc_ids", json::Encode(doc_ids)}};
  log::ErrorIfFailed(meetings_.UpdateMeeting(lasting, meeting_id, done),
                     "meeting process: finalize failed", about);
}

bool MeetingAnalyst::Claim(const Context& ctx, const model::Meeting& meeting) const {
  const log::Fields about = {{"meeting_id", meeting.meeting_id}, {"status", meeting.status}};
  // Two outcomes to keep apart: the call itself can fail, or it can succeed and say that another
  // run has the meeting. Both stop Process before it spends anything on the model.
  const auto won = meetings_.ClaimMeetingForProcessing(ctx, meeting.meeting_id);
  if (!log::ErrorIfFailed(won, "meeting process: claim failed", about)) return false;
  if (!*won) log::Info("meeting process: not claimable (already analyzing/done), skip", about);
  return *won;
}

Result<Analysis> MeetingAnalyst::AnalyzeAndStore(const Context& ctx,
                                                 const model::Meeting& meeting) const {
  // Without a model there is nothing to read the minutes for.
  std::string minutes;
  if (llm_.IsConfigured()) {
    minutes = TRY(meetings_.GetMinutes(ctx, meeting.meeting_id), "读取会议记录失败");
  }
  Analysis analysis = TRY(Analyze(ctx, llm_, std::move(minutes)));
  // A blank title from the model keeps the one the meeting had. The choice is made on `analysis`
  // itself, because ImportToRAG later names the document after it.
  analysis.title =
      IsBlank(analysis.title) ? meeting.title : CutChars(analysis.title, kMaxTitleChars);
  // Detached, so that an answer which came just before the time limit is still stored.
  TRY(meetings_.UpdateMeeting(ctx.Detached(), meeting.meeting_id,
                              {{"title", analysis.title},
                               {"summary", analysis.summary},
                               {"participants", json::Encode(analysis.participants)},
                               {"decisions", json::Encode(analysis.decisions)},
                               {"action_items", json::Encode(analysis.action_items)}}));
  return analysis;
}

void MeetingAnalyst::CreateActionItems(const Context& ctx, const model::Meeting& meeting,
                                       const std::vector<ActionItem>& items) const {
  for (const ActionItem& item : items) {
    // Each item is a row of its own, so one that fails is logged and the others still go in.
    if (IsBlank(item.content)) continue;
    // A deadline that ParseDeadline cannot read, such as "下周五", leaves the row without one instead
    // of dropping the item.
    model::MeetingActionItem row{.meeting_id = meeting.meeting_id,
                                 .project_id = meeting.project_id,
                                 .content = item.content,
                                 .assignee = CutChars(item.assignee, kMaxAssigneeChars),
                                 .deadline = ParseDeadline(item.deadline)};
    log::WarnIfFailed(meetings_.CreateActionItem(ctx, row),
                      "meeting process: create action item failed",
                      {{"meeting_id", meeting.meeting_id}});
  }
}

Result<std::string> MeetingAnalyst::ImportToRAG(const Context& ctx, const model::Meeting& meeting,
                                                const Analysis& analysis) const {
  const auto base = TRY(pipeline_.store().GetKnowledgeBase(ctx, meeting.kb_id));
  // Without this check a meeting could put its content into another project's knowledge base.
  if (base.project_id != meeting.project_id) {
    return Errorf("knowledge base {} is not one of the meeting's project", base.kb_id);
  }
  auto doc_id = TRY(pipeline_.UploadDocument(ctx, base, analysis.title + ".md",
                                             BuildMeetingRAGContent(analysis)));
  // The id is returned only once processing has succeeded too, so Process records no document that
  // stopped halfway.
  TRY(pipeline_.ProcessDocument(ctx, doc_id));
  return doc_id;
}

void MeetingAnalyst::Fail(const Context& ctx, std::string_view meeting_id,
                          const Error& error) const {
  log::Error("meeting process failed", {{"meeting_id", meeting_id}, {"error", error}});
  std::ignore = meetings_.UpdateMeeting(
      ctx, meeting_id, {{"status", model::MeetingStatus::kError}, {"error_msg", error.text()}});
}

}  // namespace loom::corvane::meeting
