/*
 * Turns each operation on meetings and their action items into one database statement. Single
 * meetings are reached through MeetingByID and both lists through NewestOf, so a change to either
 * helper reaches all its callers. Processing is guarded by the stored status alone: a claim moves
 * pending to analyzing, and a reset moves anything but analyzing back to pending. Both put the
 * condition into the update itself and read the outcome from the number of rows changed, so no
 * lock or transaction is needed.
 */
#include "corvane/repository/meeting.h"

#include "corvane/repository/business_id.h"

namespace loom::corvane::repository {

using model::Meeting;
using model::MeetingActionItem;
using model::MeetingStatus;

// Gives a query that has not run yet. Callers narrow it with a further Where or Select and then
// finish it with First, Update or Delete.
db::Query<Meeting> MeetingRepository::MeetingByID(const Context& ctx,
                                                  std::string_view meeting_id) const {
  return db_.From<Meeting>(ctx).Where("meeting_id = ?", meeting_id);
}

db::Query<Meeting> MeetingRepository::Meetings(const Context& ctx) const {
  return db_.From<Meeting>(ctx);
}

db::Query<Meeting> MeetingRepository::NewestOf(const Context& ctx,
                                               std::string_view project_id) const {
  // The id settles ties between meetings created at the same moment. Without it their order could
  // differ from one page request to the next, and a meeting could show up twice or not at all.
  return db_.From<Meeting>(ctx)
      .Where("project_id = ?", project_id)
      .Order("created_at DESC, id DESC");
}

Result<void> MeetingRepository::CreateMeeting(const Context& ctx, Meeting& meeting) const {
  // The id is written into the caller's record, which therefore knows it after the call. It must
  // be set before the insert.
  EnsureID(meeting.meeting_id);
  return db_.Create(ctx, meeting);
}

Result<Meeting> MeetingRepository::GetMeeting(const Context& ctx,
                                              std::string_view meeting_id) const {
  return MeetingByID(ctx, meeting_id).First();
}

Result<Meeting> MeetingRepository::GetMeetingWithoutMinutes(const Context& ctx,
                                                            std::string_view meeting_id) const {
  return MeetingByID(ctx, meeting_id).Select(Meeting::Table().ColumnsBut("raw_content")).First();
}

Result<std::string> MeetingRepository::GetMinutes(const Context& ctx,
                                                  std::string_view meeting_id) const {
  // Reads the single column straight into a string, without building a Meeting around it.
  return MeetingByID(ctx, meeting_id).Select("raw_content").ScanOne<std::string>();
}

Result<db::Paged<Meeting>> MeetingRepository::ListMeetings(const Context& ctx,
                                                           std::string_view project_id,
                                                           int64_t page, int64_t per_page) const {
  return NewestOf(ctx, project_id).FindPage(page, per_page);
}

Result<db::Paged<std::string>> MeetingRepository::ListMeetingIDs(const Context& ctx,
                                                                 std::string_view project_id,
                                                                 int64_t page,
                                                                 int64_t per_page) const {
  // Uses the same query as ListMeetings, so equal page arguments pick the same meetings in the
  // same order.
  return NewestOf(ctx, project_id).PluckPage<std::string>("meeting_id", page, per_page);
}

Result<void> MeetingRepository::UpdateMeeting(const Context& ctx, std::string_view meeting_id,
                                              const db::Assignments& changes) const {
  // TRY passes on a failure and the row count is dropped, so the caller can't tell a missing
  // meeting from a changed one. The changes are applied whatever the current status is, unlike in
  // the claim and the reset below.
  TRY(MeetingByID(ctx, meeting_id).Update(changes));
  return {};
}

Result<void> MeetingRepository::DeleteMeeting(const Context& ctx,
                                              std::string_view meeting_id) const {
  // Removes by the meeting's id alone; ListActionItems still finds the items under that id
  // afterwards.
  TRY(MeetingByID(ctx, meeting_id).Delete());
  return {};
}

Result<bool> MeetingRepository::ClaimMeetingForProcessing(const Context& ctx,
                                                          std::string_view meeting_id) const {
  // The check and the change must stay one statement. If two workers read "pending" first and
  // updated later, both would go on; here the second finds the status already analyzing and
  // changes 0 rows.
  const auto pending = MeetingByID(ctx, meeting_id).Where("status = ?", MeetingStatus::kPending);
  // False also covers a meeting that doesn't exist or was processed before.
  return TRY(pending.Update({{"status", MeetingStatus::kAnalyzing}})) > 0;
}

Result<bool> MeetingRepository::ResetMeetingForReprocess(const Context& ctx,
                                                         std::string_view meeting_id) const {
  // A running analysis is left alone, since making it pending would let a second worker claim it
  // meanwhile. A missing meeting gives false too.
  const auto idle = MeetingByID(ctx, meeting_id).Where("status <> ?", MeetingStatus::kAnalyzing);
  return TRY(idle.Update({{"status", MeetingStatus::kPending}, {"error_msg", ""}})) > 0;
}

Result<void> MeetingRepository::CreateActionItem(const Context& ctx,
                                                 MeetingActionItem& item) const {
  EnsureID(item.item_id);
  return db_.Create(ctx, item);
}

Result<MeetingActionItem> MeetingRepository::GetActionItem(const Context& ctx,
                                                           std::string_view item_id) const {
  return db_.From<MeetingActionItem>(ctx).Where("item_id = ?", item_id).First();
}

Result<std::vector<MeetingActionItem>> MeetingRepository::ListActionItems(
    const Context& ctx, std::string_view meeting_id) const {
  // Returns every item at once, without pages, and an empty list when there are none. The id again
  // settles equal times.
  return db_.From<MeetingActionItem>(ctx)
      .Where("meeting_id = ?", meeting_id)
      .Order("created_at, id")
      .Find();
}

Result<void> MeetingRepository::UpdateActionItem(const Context& ctx, std::string_view item_id,
                                                 const db::Assignments& changes) const {
  TRY(db_.From<MeetingActionItem>(ctx).Where("item_id = ?", item_id).Update(changes));
  return {};
}

}  // namespace loom::corvane::repository
