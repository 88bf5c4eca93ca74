/*
 * Takes in minutes as a file or as pasted text, stores them as a meeting and starts its analysis.
 * Both ways end in Import, which writes the row within the project's bound and only then hands its
 * id to the analyst. Reprocess resets an existing row and starts the same analysis again.
 * Converting an action item creates a task and marks the item in one transaction.
 */
#include "corvane/service/meeting/meeting_service.h"

#include <optional>

#include "base/core/scope_exit.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "corvane/autoops/tasks/follow_up.h"
#include "corvane/service/knowledge/file_type.h"

namespace loom::corvane::meeting {
namespace {

using model::ActionItemStatus, model::MeetingSource;

// Audio and video have their own answer, which asks for a transcript. For example ".mp4" gets the
// first error, ".zip" or an empty extension the second, and ".md" passes. The lists are in lower
// case, so the caller lowers the extension first.
Result<void> CheckExtension(std::string_view extension) {
  if (IsOneOf(extension, {".mp3", ".wav", ".m4a", ".aac", ".ogg", ".flac", ".mp4", ".mov", ".avi",
                          ".mkv", ".webm", ".flv", ".wmv"})) {
    return Errorf("暂不支持音视频文件（{}），请先转写为文本后导入", extension);
  }
  if (!IsOneOf(extension, {".txt", ".md", ".markdown", ".docx", ".pdf", ".xlsx", ".pptx"})) {
    return Errorf("不支持的文件类型 {}，仅支持 txt/md/docx/pdf/xlsx/pptx", extension);
  }
  return {};
}

}  // namespace

Result<model::Meeting> MeetingService::ImportFile(const Context& ctx,
                                                  const Destination& destination,
                                                  std::string_view file_name,
                                                  std::string_view content) const {
  // Checked before anything is reserved or written.
  TRY(CheckExtension(knowledge::LowerExtension(file_name)));
  // Held in an optional so that it can be given back before the function returns. If saving the
  // draft fails, the early return gives it back.
  std::optional<confine::ResourceGroup::Room> room =
      TRY(room_.For(ctx, destination.project_id, content.size()), "保存上传文件失败");
  const std::string path = TRY(converter_.SaveDraft(file_name, content), "保存上传文件失败");
  // The room was for writing the draft; the parse below, which may be slow, does not hold on to
  // it.
  room.reset();
  // What is kept is the text: no row names the file, so nothing would ever count or remove it; an
  // engine ended meanwhile leaves a draft, which goes as it starts again.
  const ScopeExit removal([&path] {
    log::WarnIfFailed(os::Remove(path), "meeting import: remove converted file failed",
                      {{"path", path}});
  });
  // From here on each return, be it a failed parse, blank text or success, removes the draft
  // through `removal`.
  std::string text = TRY(converter_.ParseFile(ctx, path), "解析文件失败");
  if (IsBlank(text)) return Errorf("文件内容为空，无法梳理");
  // Only the last extension is taken off: "q1.review.docx" gives the title "q1.review".
  return Import(ctx, destination, MeetingSource::kUpload, file_name.substr(0, file_name.rfind('.')),
                std::move(text));
}

Result<model::Meeting> MeetingService::ImportText(const Context& ctx,
                                                  const Destination& destination,
                                                  std::string_view title, std::string text) const {
  if (IsBlank(text)) return Errorf("会议内容不能为空");
  return Import(ctx, destination, MeetingSource::kPaste, IsBlank(title) ? "未命名会议" : title,
                std::move(text));
}

Result<model::Meeting> MeetingService::Import(const Context& ctx, const Destination& destination,
                                              std::string_view source, std::string_view title,
                                              std::string text) const {
  // The title is cut to its column here. It is provisional, as the analysis replaces it when the
  // model gives one that is not blank.
  model::Meeting meeting{.project_id = destination.project_id,
                         .company_id = destination.company_id,
                         .title = CutChars(title, kMaxTitleChars),
                         .source_type = std::string(source),
                         .raw_content = std::move(text),
                         .kb_id = destination.kb_id};
  // The weight is in bytes and uses the title as cut, that is, what the row will hold.
  TRY(rows_.Keep(ctx, meeting.project_id, meeting.title.size() + meeting.raw_content.size(),
                 [&] { return meetings_.CreateMeeting(ctx, meeting); }),
      "创建会议记录失败");
  // Must follow the stored row: the background task loads the meeting by its id and gives up if
  // that fails.
  analyst_.Begin(meeting.meeting_id);
  return meeting;
}

Result<void> MeetingService::Edit(const Context& ctx, const model::Meeting& meeting,
                                  std::string_view title, std::string summary) const {
  // Weighs the new texts in full, not their difference from the old ones: a title of 10 bytes and
  // a summary of 90 ask for 100.
  const uint64_t kept = title.size() + summary.size();
  db::Assignments changes;
  if (!title.empty()) changes.push_back({"title", title});
  if (!summary.empty()) changes.push_back({"summary", std::move(summary)});
  return rows_.Keep(ctx, meeting.project_id, kept, [&] -> Result<void> {
    // A value past its column fails the write as the database itself would, and is answered as
    // a failed write: only the project's bound is the caller's to mend.
    auto updated = meetings_.UpdateMeeting(ctx, meeting.meeting_id, changes);
    if (!updated && updated.error().refusal() != nullptr) {
      // The new error carries the message but no refusal, so a refusal that still reaches the
      // caller came from Keep.
      return Errorf("{}", updated.error().refusal()->message);
    }
    return updated;
  });
}

Result<void> MeetingService::Reprocess(const Context& ctx, std::string_view meeting_id) const {
  TRY(meetings_.GetMeeting(ctx, meeting_id), "会议记录不存在");
  // The reset itself tells whether the meeting could be taken back, so a run that is under way is
  // not started twice. The lookup above only gives an unknown id its own message.
  if (!TRY(meetings_.ResetMeetingForReprocess(ctx, meeting_id), "重置会议状态失败")) {
    return Errorf("会议正在梳理中，请稍后再试");
  }
  analyst_.Begin(std::string(meeting_id));
  return {};
}

Result<autoops::ScheduleTask> MeetingService::ConvertActionItemToTask(
    const Context& ctx, std::string_view project_id, std::string_view item_id) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<autoops::ScheduleTask> {
    const auto row = tx.From<model::MeetingActionItem>(ctx).Where("item_id = ?", item_id);
    // The lock lasts until the transaction ends. A second caller waits here, then reads the
    // converted status and is turned away below.
    const auto item = TRY(row.ForUpdate().First(), "行动项不存在");
    if (item.project_id != project_id) return Errorf("行动项不属于当前项目");
    if (item.status != ActionItemStatus::kOpen) {
      return Errorf("行动项状态为 {}，无法转换", item.status);
    }
    const autoops::FollowUp work{item.content, item.content, "完成行动项：" + item.content};
    // Created through `tx`, so that the task is rolled back if the item cannot be marked as
    // converted.
    auto task = TRY(autoops::CreateFollowUpTask(ctx, tx, project_id, work));
    TRY(row.Update({{"status", ActionItemStatus::kConverted}, {"auto_ops_task_id", task.task_id}}),
        "meeting: update action item status failed");
    return task;
  });
}

}  // namespace loom::corvane::meeting
